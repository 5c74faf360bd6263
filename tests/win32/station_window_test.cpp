// The Win32 station window under Wine: each tile painted in its colour in
// its place (what it says is the station's view, tested with the station),
// the real window from template 200 showing a status, 64 places laid out by
// its width and scrolled; and the scenarios the Qt window's tests share: the
// database's line, and closing it during runs, which ends them recorded as
// interrupted.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "station/station_runner.h"
#include "station/station_view.h"
#include "tests/station/station_tile_fixture.h"
#include "tests/station/station_window_scenario.h"
#include "ui/status_outputs.h"
#include "ui/win32/station_tiles.h"
#include "ui/win32/station_window.h"

namespace kbt {
namespace {

using test::SampleTile;

// Paints tiles into a top-down 32-bit DIB and reads pixels back.
class Canvas {
 public:
  Canvas(int width, int height) : width_(width) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ =
        CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    old_ = SelectObject(dc_, bitmap_);
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  ColorRef At(int x, int y) const {
    GdiFlush();
    const std::uint32_t p = bits_[y * width_ + x];  // 0x00RRGGBB
    return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
  }

 private:
  int width_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
  std::uint32_t* bits_ = nullptr;
};

std::vector<TileView> Views(const std::vector<StationTile>& tiles) {
  std::vector<TileView> out;
  for (const StationTile& t : tiles) out.push_back(ViewOfTile(t));
  return out;
}

// Full-size and, from 17 places on, smaller tiles: each in its colour, in
// the box the view's layout gives it.
TEST(StationTiles, EachTileIsPaintedInItsColourInItsPlace) {
  constexpr int kWidth = 800;
  const StationTile kinds[] = {SampleTile("sim-1", SlotState::Waiting),
                               SampleTile("sim-2", SlotState::Updating),
                               SampleTile("sim-3", SlotState::Finished, true),
                               SampleTile("sim-4", SlotState::DoneUnplug, false)};
  for (const int places : {5, 20}) {
    SCOPED_TRACE(places);
    std::vector<StationTile> tiles;
    for (int i = 0; i < places; ++i) tiles.push_back(kinds[i % 4]);
    const std::vector<TileView> views = Views(tiles);
    const StationLayout layout = LayOutTiles(places, kWidth);
    const int height = layout.Height();
    Canvas canvas(kWidth, height);
    PaintTiles(canvas.dc(), kWidth, height, layout, 0, views);
    for (int i = 0; i < places; ++i) {
      SCOPED_TRACE(i);
      const RECT r = TileRect(layout, i, kWidth, 0);
      ASSERT_LE(r.right, kWidth);
      ASSERT_LE(r.bottom, height);
      // Inside the frame, in the bottom-right corner, where no text reaches.
      EXPECT_EQ(canvas.At(r.right - 3, r.bottom - 3),
                ToColorRef(views[static_cast<std::size_t>(i)].fill));
    }
    // A second row below the first.
    EXPECT_GT(TileRect(layout, layout.columns, kWidth, 0).top,
              TileRect(layout, 0, kWidth, 0).bottom);
  }
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

std::wstring Text(HWND window, int id) {
  wchar_t text[512] = {};
  GetDlgItemTextW(window, id, text, 512);
  return text;
}

TEST(StationWindow, ShowsTheHeaderTotalsAndState) {
  StationWindow window(GetModuleHandleW(nullptr), L"FW.hex", L"C:\\bench\\r.csv");
  if (window.Create() == nullptr) GTEST_SKIP() << "no window could be created (no display?)";
  Pump();
  EXPECT_EQ(Text(window.Window(), kStationHeaderId),
            L"Firmware: FW.hex\nResults log: C:\\bench\\r.csv");
  EXPECT_EQ(Text(window.Window(), kStationStateId), L"Waiting for keyboards...");
  StationStatus status;
  status.tiles = {SampleTile("sim-1", SlotState::Updating),
                  SampleTile("sim-2", SlotState::Finished, true)};
  status.passed = 5;
  status.failed = 1;
  status.unitsPerHour = 412.3;
  status.running = 1;
  status.taking = false;
  window.Show(status);
  EXPECT_EQ(Text(window.Window(), kStationTotalsId), L"PASS 5    FAIL 1    412.3 units/hour");
  EXPECT_EQ(Text(window.Window(), kStationStateId), L"Stopping: finishing the runs in progress");
  EXPECT_EQ(window.Shown().tiles.size(), 2u);
  window.Close();
  EXPECT_EQ(window.Window(), nullptr);
}

// A wheel's turn as WM_MOUSEWHEEL carries it: the signed delta in the high word.
WPARAM Wheel(int delta) {
  return static_cast<WPARAM>(static_cast<WORD>(static_cast<short>(delta))) << 16;
}

// 64 places, each updating but for the first and last (green, red): as
// many columns as the tiles' control is wide, a scroll range, and the last
// place in sight once scrolled to the bottom, by the bar and by the wheel.
TEST(StationWindow, SixtyFourPlacesLaidOutByTheWidthAndScrolled) {
  StationWindow window(GetModuleHandleW(nullptr), L"FW.hex", L"r.csv");
  if (window.Create() == nullptr) GTEST_SKIP() << "no window could be created (no display?)";
  SetWindowPos(window.Window(), nullptr, 0, 0, 1000, 700, SWP_NOZORDER | SWP_NOMOVE);
  Pump();
  StationStatus status;
  std::vector<std::string> names;
  for (int k = 1; k <= 64; ++k) names.push_back("sim-" + std::to_string(k));
  for (const std::string& n : names)
    status.tiles.push_back(SampleTile(n.c_str(), SlotState::Updating));
  status.tiles.front() = SampleTile("sim-1", SlotState::Finished, true);
  status.tiles.back() = SampleTile("sim-64", SlotState::DoneUnplug, false);
  window.Show(status);
  Pump();

  HWND tiles = window.Tiles();
  RECT outer, client;
  GetWindowRect(tiles, &outer);
  GetClientRect(tiles, &client);
  const int width = client.right, height = client.bottom;
  const StationLayout& layout = window.TileLayout();
  EXPECT_EQ(layout.places, 64);
  EXPECT_TRUE(layout.compact);
  EXPECT_EQ(layout.columns,
            LayOutTiles(64, outer.right - outer.left - GetSystemMetrics(SM_CXVSCROLL)).columns);
  EXPECT_GE(layout.columns, 5);  // about 980 pixels: more than the four columns of old
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(tiles, SB_VERT, &info));
  EXPECT_EQ(info.nMax + 1, layout.Height());
  EXPECT_EQ(static_cast<int>(info.nPage), height);
  ASSERT_GT(layout.Height(), height);  // it must scroll

  // What the control shows now, through WM_PRINTCLIENT.
  auto colourAt = [&](int place) -> std::optional<ColorRef> {
    const RECT r = TileRect(layout, place, width, window.ScrollTop());
    if (r.top < 0 || r.bottom > height) return std::nullopt;  // not wholly in sight
    Canvas canvas(width, height);
    SendMessageW(tiles, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc()), PRF_CLIENT);
    return canvas.At(r.right - 3, r.bottom - 3);
  };
  EXPECT_EQ(window.ScrollTop(), 0);
  EXPECT_EQ(colourAt(0), std::optional<ColorRef>(kColorGreen));
  EXPECT_EQ(colourAt(63), std::nullopt);

  SendMessageW(tiles, WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(window.ScrollTop(), layout.Height() - height);
  EXPECT_EQ(GetScrollPos(tiles, SB_VERT), window.ScrollTop());
  EXPECT_EQ(colourAt(63), std::optional<ColorRef>(kColorRed));
  EXPECT_EQ(colourAt(0), std::nullopt);

  // The wheel turned towards the user scrolls down, away from the user up;
  // to the dialog (which has the focus) as to the control.
  SendMessageW(tiles, WM_VSCROLL, SB_TOP, 0);
  SendMessageW(window.Window(), WM_MOUSEWHEEL, Wheel(-WHEEL_DELTA * 100), 0);
  EXPECT_EQ(window.ScrollTop(), layout.Height() - height);
  EXPECT_EQ(colourAt(63), std::optional<ColorRef>(kColorRed));
  SendMessageW(tiles, WM_MOUSEWHEEL, Wheel(WHEEL_DELTA), 0);
  EXPECT_LT(window.ScrollTop(), layout.Height() - height);
  window.Close();
}

// The Win32 window's part of the shared scenarios: its messages pumped
// here, closed by WM_CLOSE as the close box closes it, or by the end of the
// session (log-off, shut-down) that Windows announces with WM_ENDSESSION.
class Win32StationWindowDriver : public test::StationWindowDriver {
 public:
  explicit Win32StationWindowDriver(bool sessionEnds = false)
      : window_(GetModuleHandleW(nullptr), L"FW.hex", L"r.csv"), sessionEnds_(sessionEnds) {}
  bool Create() { return window_.Create() != nullptr; }
  StationSink* Sink() override { return window_.Sink(); }
  void Start(StationRunner& runner) override { window_.Start(runner); }
  void OnShown(std::function<void(const StationStatus&)> shown) override {
    window_.onEvent = [shown](const StationStatus& status, const StationEvent&) { shown(status); };
  }
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      Pump();
      Sleep(5);
    }
    return done();
  }
  void Show(const StationStatus& status) override { window_.Show(status); }
  std::string DatabaseLine() override {
    HWND line = GetDlgItem(window_.Window(), kStationDatabaseId);
    if (!IsWindowVisible(line)) return {};
    wchar_t text[512] = {};
    GetWindowTextW(line, text, 512);
    char utf8[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    return utf8;
  }
  void Close() override {
    if (window_.Window() == nullptr) return;
    if (sessionEnds_)
      SendMessageW(window_.Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    else
      SendMessageW(window_.Window(), WM_CLOSE, 0, 0);
  }
  bool Closed() override { return window_.Window() == nullptr; }
  bool SessionEnded() const { return window_.SessionEnded(); }

 private:
  StationWindow window_;
  bool sessionEnds_;
};

TEST(StationWindow, ShowsTheDatabaseAwayWithItsRowsWaitingThenConnected) {
  Win32StationWindowDriver window;
  if (!window.Create()) GTEST_SKIP() << "no window could be created (no display?)";
  test::ShowsTheDatabaseAwayWithItsRowsWaitingThenConnected(window);
  window.Close();
}

TEST(StationWindow, ClosingDuringRunsEndsThemAsInterrupted) {
  Win32StationWindowDriver window;
  if (!window.Create()) GTEST_SKIP() << "no window could be created (no display?)";
  test::ClosingDuringRunsEndsThemAsInterrupted(window);
  EXPECT_FALSE(window.SessionEnded());
}

// Windows ends the process soon after WM_ENDSESSION has been answered: the
// runs are recorded as interrupted before the answer, as for a close.
TEST(StationWindow, TheSessionEndingDuringRunsEndsThemAsInterrupted) {
  Win32StationWindowDriver window(true);
  if (!window.Create()) GTEST_SKIP() << "no window could be created (no display?)";
  test::ClosingDuringRunsEndsThemAsInterrupted(window);
  EXPECT_TRUE(window.SessionEnded());
}

}  // namespace
}  // namespace kbt
