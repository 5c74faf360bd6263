// WebHID behind the HID seam. The browser side lives in the EM_JS functions
// below: one table of the page's HIDDevice objects (Module.kbWebHid), an
// identity for each, and the queue of device events. The C++ side asks by
// identity; an EM_ASYNC_JS function suspends the WebAssembly stack until the
// browser's promise settles (Asyncify).
#include "device/web/hid_web.h"

#include <emscripten.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// clang-format off
EM_JS(void, kb_webhid_install, (), {
  if (Module.kbWebHid) return;
  const s = {
    byId: new Map(), ids: new Map(), next: 1, listed: [], error: "", events: [], wake: null,
    idOf(device) {
      let id = s.ids.get(device);
      if (!id) {
        id = s.next++;
        s.ids.set(device, id);
        const entry = {device: device, opens: 0, gone: false};
        entry.left = new Promise((resolve, reject) => { entry.leave = reject; });
        entry.left.catch(() => {});
        s.byId.set(id, entry);
      }
      return id;
    },
    push(kind, device) {
      s.events.push({kind: kind, id: device ? s.idOf(device) : 0});
      if (s.wake) { const wake = s.wake; s.wake = null; wake(); }
    },
    // The page's word that the user granted a device in the chooser: the
    // browser sends no connect event for a device that was there already.
    granted(device) { s.push(1, device); },
    fail(e) {
      s.error = e && e.message ? (e.name ? e.name + ": " : "") + e.message : String(e);
      return -1;
    },
    entry(id) {
      const e = s.byId.get(id);
      if (!e) throw new Error("no such device");
      if (e.gone) throw new Error("device gone");
      return e;
    },
    // A request to a device that leaves meanwhile ends with the disconnect
    // event: Chromium was seen to leave such a promise unsettled for good.
    until(e, promise) { return Promise.race([promise, e.left]); },
    disconnected(device) {
      const e = s.byId.get(s.idOf(device));
      e.gone = true;
      e.leave(new Error("device gone"));
      s.push(2, device);
    },
    // The longest feature report in bytes with its report ID byte, as
    // Windows' FeatureReportByteLength counts it: over every collection.
    featureLength(device) {
      let longest = 0;
      const walk = (collections) => {
        for (const c of collections || []) {
          for (const r of c.featureReports || []) {
            let bits = 0;
            for (const item of r.items || []) bits += item.reportSize * item.reportCount;
            longest = Math.max(longest, Math.ceil(bits / 8) + 1);
          }
          walk(c.children);
        }
      };
      walk(device.collections);
      return longest;
    },
  };
  Module.kbWebHid = s;
  if (typeof navigator != "undefined" && navigator.hid) {
    navigator.hid.addEventListener("connect", (e) => s.push(1, e.device));
    navigator.hid.addEventListener("disconnect", (e) => s.disconnected(e.device));
  }
});

EM_ASYNC_JS(int, kb_webhid_list, (), {
  const s = Module.kbWebHid;
  if (typeof navigator == "undefined" || !navigator.hid)
    return s.fail(new Error("this browser offers no WebHID (navigator.hid)"));
  try {
    const devices = await navigator.hid.getDevices();
    s.listed = devices.map((d) => [s.idOf(d), d.vendorId, d.productId,
                                   d.collections.length ? d.collections[0].usagePage : 0,
                                   s.featureLength(d)]);
    return s.listed.length;
  } catch (e) {
    return s.fail(e);
  }
});

EM_JS(void, kb_webhid_listed, (int index, int* out), {
  const row = Module.kbWebHid.listed[index];
  for (let i = 0; i < 5; ++i) HEAP32[(out >> 2) + i] = row[i];
});

EM_JS(int, kb_webhid_error, (char* buffer, int capacity), {
  return stringToUTF8(Module.kbWebHid.error, buffer, capacity);
});

EM_ASYNC_JS(int, kb_webhid_open, (int id), {
  const s = Module.kbWebHid;
  try {
    const e = s.entry(id);
    if (!e.device.opened) await s.until(e, e.device.open());
    e.opens++;
    return 0;
  } catch (e) {
    return s.fail(e);
  }
});

EM_ASYNC_JS(void, kb_webhid_close, (int id), {
  const s = Module.kbWebHid;
  const e = s.byId.get(id);
  if (!e || --e.opens > 0) return;
  e.opens = 0;
  try {
    if (e.device.opened && !e.gone) await s.until(e, e.device.close());
  } catch (err) {
    // A device that has left is closed already.
  }
});

EM_ASYNC_JS(int, kb_webhid_send, (int id, const std::uint8_t* report, int length), {
  const s = Module.kbWebHid;
  try {
    const bytes = HEAPU8.slice(report, report + length);
    const e = s.entry(id);
    await s.until(e, e.device.sendFeatureReport(bytes[0], bytes.subarray(1)));
    return 0;
  } catch (e) {
    return s.fail(e);
  }
});

// Chromium's reply to a numbered report starts with the report ID; one
// without it (one byte short) gets it put back, so that the seam's buffer
// convention holds whichever the browser does.
EM_ASYNC_JS(int, kb_webhid_receive, (int id, std::uint8_t* report, int length), {
  const s = Module.kbWebHid;
  try {
    const reportId = HEAPU8[report];
    const e = s.entry(id);
    const view = await s.until(e, e.device.receiveFeatureReport(reportId));
    let bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
    if (bytes.length == length - 1) {
      const whole = new Uint8Array(length);
      whole[0] = reportId;
      whole.set(bytes, 1);
      bytes = whole;
    }
    const n = Math.min(bytes.length, length);
    HEAPU8.set(bytes.subarray(0, n), report);
    return bytes.length;
  } catch (e) {
    return s.fail(e);
  }
});

// 1 arrival, 2 removal (with the device's identity in *id), 0 time-out.
EM_ASYNC_JS(int, kb_webhid_wait_event, (int timeoutMs, int* id), {
  const s = Module.kbWebHid;
  if (!s.events.length && timeoutMs > 0) {
    await new Promise((resolve) => {
      const timer = setTimeout(() => { s.wake = null; resolve(); }, timeoutMs);
      s.wake = () => { clearTimeout(timer); resolve(); };
    });
  }
  const event = s.events.shift();
  if (!event) return 0;
  HEAP32[id >> 2] = event.id;
  return event.kind;
});
// clang-format on

namespace kbt {
namespace {

constexpr wchar_t kPathPrefix[] = L"webhid:";

DevicePath PathOf(int id) {
  return kPathPrefix + std::to_wstring(id);
}

// The identity in a path, 0 for a path that is none of ours.
int IdOf(const DevicePath& path) {
  const std::wstring prefix = kPathPrefix;
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return 0;
  int id = 0;
  for (std::size_t i = prefix.size(); i < path.size(); ++i) {
    if (path[i] < L'0' || path[i] > L'9' || id > 1000000) return 0;
    id = id * 10 + (path[i] - L'0');
  }
  return id;
}

std::string LastError() {
  std::array<char, 512> text{};
  kb_webhid_error(text.data(), static_cast<int>(text.size()));
  return text.data();
}

class WebHidDevice final : public HidDevice {
 public:
  explicit WebHidDevice(int id) : id_(id) {}
  ~WebHidDevice() override { kb_webhid_close(id_); }

  HidResult SetFeature(std::span<const std::uint8_t> report) override {
    if (report.empty()) return HidResult::Fail("send feature: empty report");
    if (kb_webhid_send(id_, report.data(), static_cast<int>(report.size())) < 0)
      return HidResult::Fail("send feature " + std::to_string(report[0]) + ": " + LastError());
    return HidResult::Ok();
  }

  HidResult GetFeature(std::span<std::uint8_t> report, std::size_t& received) override {
    received = 0;
    if (report.empty()) return HidResult::Fail("get feature: empty buffer");
    const std::uint8_t reportId = report[0];
    const int n = kb_webhid_receive(id_, report.data(), static_cast<int>(report.size()));
    if (n < 0)
      return HidResult::Fail("get feature " + std::to_string(reportId) + ": " + LastError());
    received = std::min(static_cast<std::size_t>(n), report.size());
    if (static_cast<std::size_t>(n) != report.size())
      return HidResult::Fail("get feature " + std::to_string(reportId) + ": " + std::to_string(n) +
                             " bytes instead of " + std::to_string(report.size()));
    return HidResult::Ok();
  }

 private:
  int id_;
};

class WebHidBackend final : public HidBackend {
 public:
  WebHidBackend() { kb_webhid_install(); }

  HidResult Enumerate(std::vector<HidInterfaceInfo>& out) override {
    out.clear();
    const int count = kb_webhid_list();
    if (count < 0) return HidResult::Fail("list devices: " + LastError());
    for (int i = 0; i < count; ++i) {
      std::array<int, 5> row{};
      kb_webhid_listed(i, row.data());
      HidInterfaceInfo info;
      info.path = PathOf(row[0]);
      info.vendorId = static_cast<std::uint16_t>(row[1]);
      info.productId = static_cast<std::uint16_t>(row[2]);
      info.usagePage = static_cast<std::uint16_t>(row[3]);
      info.featureReportLength = static_cast<std::uint16_t>(row[4]);
      info.instance = "webhid:" + std::to_string(row[0]);
      out.push_back(std::move(info));
    }
    return HidResult::Ok();
  }

  HidResult Open(const DevicePath& path, std::unique_ptr<HidDevice>& out) override {
    out.reset();
    const int id = IdOf(path);
    if (id == 0) return HidResult::Fail("open: no such device");
    if (kb_webhid_open(id) < 0) return HidResult::Fail("open: " + LastError());
    out = std::make_unique<WebHidDevice>(id);
    return HidResult::Ok();
  }
};

class WebHidEvents final : public DeviceEventSource {
 public:
  WebHidEvents() { kb_webhid_install(); }

  bool WaitEvent(DeviceEvent& out, unsigned timeoutMs) override {
    int id = 0;
    const int kind = kb_webhid_wait_event(static_cast<int>(timeoutMs), &id);
    if (kind == 0) return false;
    out = DeviceEvent{};
    out.kind = kind == 1 ? DeviceEvent::Kind::Arrival : DeviceEvent::Kind::Removal;
    out.path = PathOf(id);
    out.instance = "webhid:" + std::to_string(id);
    out.at = std::chrono::steady_clock::now();
    return true;
  }
};

}  // namespace

std::unique_ptr<HidBackend> MakeWebHidBackend() {
  return std::make_unique<WebHidBackend>();
}

std::unique_ptr<DeviceEventSource> MakeWebHidEventSource() {
  return std::make_unique<WebHidEvents>();
}

}  // namespace kbt
