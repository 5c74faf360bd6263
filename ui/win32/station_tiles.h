// The station window's tiles on Win32: how the station's view
// (station/station_view.h) of a set of places is painted into a device
// context, laid out as the view lays them out for the window's width. One
// tile per place in the view's colours (the Start button's: light grey
// waiting, yellow updating with its step and a progress bar, green PASS,
// red FAIL with its reason, and a framed UNPLUG once the finished unit can
// go), as the Qt window shows them; smaller type in the view's smaller
// tiles.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "station/station_view.h"

namespace kbt {

// UTF-8 (the core's texts) as UTF-16; bytes that are not UTF-8 are read in
// the ANSI code page (paths as the command line gives them).
std::wstring Widen(const std::string& text);

inline COLORREF ToColorRef(Rgb c) {
  return RGB(c.r, c.g, c.b);
}

// Where the tiles sit in an area `width` pixels wide whose content is
// scrolled up by `scrollTop`: the view's boxes, moved by the scrolling.
RECT TileRect(const StationLayout& layout, int place, int width, int scrollTop);

// Paints `tiles` (laid out by `layout`) into `dc`, over a background of the
// window's colour, in an area of `width` x `height` whose content is
// scrolled up by `scrollTop` pixels; tiles out of sight are skipped.
void PaintTiles(HDC dc, int width, int height, const StationLayout& layout, int scrollTop,
                const std::vector<TileView>& tiles);

}  // namespace kbt
