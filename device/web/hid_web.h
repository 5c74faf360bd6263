// The HID seam over WebHID, for the page built with Emscripten (web/).
//
// A browser lists only the HID devices the user (or a managed policy) has
// granted to the page, one HIDDevice per interface (top-level collections of
// one interface together); each gets a path "webhid:N" that stays its own
// while the page lives. The browser tells no place on the bus, so every
// interface has an empty location: the page serves one keyboard at a time.
//
// Every call that waits on the browser (open, close, a feature report, a
// wait for a device event) suspends the WebAssembly stack through Asyncify
// and resumes when the browser's promise settles; the page's one thread
// stays free for the browser meanwhile. The export that runs them must be
// called as an async one (ccall with {async: true}).
#pragma once

#include <memory>

#include "device/device_events.h"
#include "device/hid.h"

namespace kbt {

std::unique_ptr<HidBackend> MakeWebHidBackend();

// navigator.hid's connect and disconnect events, and the page's own word
// that the user granted a device in the chooser (Module.kbWebHid.granted()),
// which comes as an arrival.
std::unique_ptr<DeviceEventSource> MakeWebHidEventSource();

}  // namespace kbt
