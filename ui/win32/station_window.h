// The station window on Win32: template 200 from the program's resources
// (the firmware and the results log's path, the totals, the database's
// line where there is one, the tiles, the station's state), the tiles
// painted by station_tiles.h. It draws the
// station's view (station/station_view.h) of what the core's station runner
// reports and decides nothing: the runner runs on a
// thread of its own, and its sink queues each status and posts one message
// to the window, which takes everything queued on its own thread. Closing
// the window cancels the runs in progress (recorded as interrupted) and
// waits for the runner before the window goes.
//
// The tiles fill as many columns as the window's width holds, smaller from
// 17 places on (the view's layout, the Qt window's too), and scroll with a
// vertical scroll bar and the mouse wheel when their rows do not fit.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "station/station_runner.h"
#include "station/station_view.h"

namespace kbt {

inline constexpr int kStationDialogId = 200;
inline constexpr int kStationHeaderId = 2000;
inline constexpr int kStationTotalsId = 2001;
inline constexpr int kStationTilesId = 2002;
inline constexpr int kStationStateId = 2003;
inline constexpr int kStationDatabaseId = 2004;

class StationWindow {
 public:
  // `firmware` is the file's name, `logPath` the results log's full path.
  StationWindow(HINSTANCE instance, std::wstring firmware, std::wstring logPath);
  ~StationWindow();  // stops the runner, destroys the window
  StationWindow(const StationWindow&) = delete;
  StationWindow& operator=(const StationWindow&) = delete;

  // The runner's sink: any thread.
  StationSink* Sink();
  // Creates the window from its template and shows it (null on failure).
  HWND Create();
  // Starts `runner` (built over Sink()) on a thread of its own.
  void Start(StationRunner& runner);
  // Pumps messages until the window has gone (the program's loop).
  void RunMessageLoop();
  // Cancels the runs, waits for the runner and destroys the window; what
  // closing the window does.
  void Close();
  // Whether the window closed because the session ended (WM_ENDSESSION:
  // log-off, shut-down), which ends the process soon after; the runs in
  // progress were cancelled and recorded first.
  bool SessionEnded() const { return sessionEnded_; }

  // Called on the window's thread with every event after it was shown (the
  // simulated operator reads the tiles through it).
  std::function<void(const StationStatus&, const StationEvent&)> onEvent;

  HWND Window() const { return window_; }
  // On the window's thread: shows `status` (the tests call it directly).
  void Show(const StationStatus& status);
  // What the tiles show now.
  const StationStatus& Shown() const { return shown_; }
  // The tiles' control (it scrolls; WM_PRINTCLIENT paints it into a DC).
  HWND Tiles() const { return tiles_; }
  // How the tiles lie now, and how far they are scrolled (pixels).
  const StationLayout& TileLayout() const { return layout_; }
  int ScrollTop() const { return scrollTop_; }
  // Paints everything that is due now (before a screenshot).
  void PaintNow();

 private:
  class PostingSink;
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK TilesProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void InitDialog();
  void Layout();
  void TakeQueued();
  void PaintTilesControl(HWND tiles);
  void PaintTilesInto(HDC dc);
  // Lays the tiles out for the control's width and sets its scroll bar.
  void LayOutTiles();
  void ShowDatabase(const DatabaseView& database);
  void ScrollTo(int top);
  void Scroll(UINT request);
  void StopRunner();

  HINSTANCE instance_;
  std::wstring firmware_;
  std::wstring logPath_;
  std::unique_ptr<PostingSink> sink_;
  HWND window_ = nullptr;
  HWND tiles_ = nullptr;
  bool sessionEnded_ = false;
  HFONT totalsFont_ = nullptr;
  HFONT alertFont_ = nullptr;  // the database's line while it is away
  HICON icon_ = nullptr;
  StationStatus shown_;
  StationView view_;
  StationLayout layout_;
  int scrollTop_ = 0;
  int wheelDelta_ = 0;  // of a wheel turned less than a notch
  StationRunner* runner_ = nullptr;
  std::thread thread_;
};

}  // namespace kbt
