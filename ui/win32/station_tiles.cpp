// Painting happens into whatever device context the window hands in (its
// off-screen bitmap, so that a redraw at every step never flickers). Fonts
// are made once per paint: a paint is rare next to a run's reports.
#include "ui/win32/station_tiles.h"

namespace kbt {
namespace {

// The type and spacing of a tile: the full size, and the smaller one of a
// bench of many places (the view's compact tiles, 146 x 100 at least).
struct Metrics {
  int padding;
  int bigFont, normalFont, markFont;
  int locationLine, unitLine, stateLines, barHeight, markHeight, frame;
};
constexpr Metrics kFull{10, 22, 15, 28, 28, 20, 38, 16, 42, 3};
constexpr Metrics kCompact{6, 17, 13, 18, 20, 16, 30, 10, 22, 2};

HFONT MakeFont(int pixels, bool bold) {
  return CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, L"Arial");
}

struct Fonts {
  explicit Fonts(const Metrics& m)
      : big(MakeFont(m.bigFont, true)),
        normal(MakeFont(m.normalFont, false)),
        mark(MakeFont(m.markFont, true)) {}
  ~Fonts() {
    DeleteObject(big);
    DeleteObject(normal);
    DeleteObject(mark);
  }
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
  HFONT big, normal, mark;
};

// One line of text from `top`, cut with an ellipsis; returns the next top.
int TextLine(HDC dc, HFONT font, const std::string& text, const RECT& tile, int padding, int top,
             int height, UINT extra = 0) {
  RECT r{tile.left + padding, top, tile.right - padding, top + height};
  SelectObject(dc, font);
  const std::wstring wide = Widen(text);
  DrawTextW(dc, wide.c_str(), -1, &r, DT_LEFT | DT_NOPREFIX | DT_END_ELLIPSIS | extra);
  return top + height;
}

void PaintTile(HDC dc, const RECT& tile, const TileView& view, const Metrics& m,
               const Fonts& fonts) {
  HBRUSH fill = CreateSolidBrush(ToColorRef(view.fill));
  FillRect(dc, &tile, fill);
  DeleteObject(fill);
  FrameRect(dc, &tile, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ToColorRef(view.ink));

  const int pad = m.padding;
  int top = tile.top + pad - 2;
  top = TextLine(dc, fonts.big, view.location, tile, pad, top, m.locationLine, DT_SINGLELINE);
  top = TextLine(dc, fonts.normal, view.unit, tile, pad, top, m.unitLine, DT_SINGLELINE);
  // The state may wrap: a failure's reason is a sentence.
  top = TextLine(dc, fonts.normal, view.state, tile, pad, top, m.stateLines,
                 DT_WORDBREAK | DT_EDITCONTROL);
  if (view.bar && view.barSteps > 0) {
    RECT bar{tile.left + pad, top + 2, tile.right - pad, top + 2 + m.barHeight};
    FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    RECT done = bar;
    done.right = bar.left + (bar.right - bar.left) * view.steps / view.barSteps;
    HBRUSH progress = CreateSolidBrush(RGB(0x30, 0x60, 0xC0));
    FillRect(dc, &done, progress);
    DeleteObject(progress);
    FrameRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  }
  if (view.unplug) {
    // Framed and large: read from across the bench.
    RECT r{tile.left + pad, top + 2, tile.right - pad, top + 2 + m.markHeight};
    if (r.bottom > tile.bottom - 4) r.bottom = tile.bottom - 4;
    SelectObject(dc, fonts.mark);
    DrawTextW(dc, L"UNPLUG", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    for (int i = 0; i < m.frame; ++i) {
      const RECT frame{r.left + i, r.top + i, r.right - i, r.bottom - i};
      FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
  }
}

}  // namespace

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  for (const UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
    const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    const int n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    if (n <= 0) continue;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
  }
  return {};
}

RECT TileRect(const StationLayout& layout, int place, int width, int scrollTop) {
  const TileBox box = layout.Box(place, width);
  return RECT{box.left, box.top - scrollTop, box.left + box.width,
              box.top - scrollTop + box.height};
}

void PaintTiles(HDC dc, int width, int height, const StationLayout& layout, int scrollTop,
                const std::vector<TileView>& tiles) {
  const RECT all{0, 0, width, height};
  FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
  const Metrics& metrics = layout.compact ? kCompact : kFull;
  const Fonts fonts(metrics);
  const int saved = SaveDC(dc);
  const int count = static_cast<int>(tiles.size());
  for (int i = 0; i < count; ++i) {
    const RECT r = TileRect(layout, i, width, scrollTop);
    if (r.bottom <= 0 || r.top >= height) continue;
    PaintTile(dc, r, tiles[static_cast<std::size_t>(i)], metrics, fonts);
  }
  RestoreDC(dc, saved);
}

}  // namespace kbt
