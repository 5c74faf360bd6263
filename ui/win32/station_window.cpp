// The Win32 station window is a shell like the dialog: it owns the window,
// its fonts and the runner's thread, lays out the template's controls when
// it is resized, and paints the tiles from the view of the last status the
// runner sent. The tiles' control scrolls itself: its content is the view's
// layout, moved up by the scroll position when it is painted.
// Everything here runs on the window's thread except the sink's Update.
#include "ui/win32/station_window.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "ui/win32/station_tiles.h"

namespace kbt {
namespace {

constexpr UINT kStatusQueued = WM_APP + 1;
constexpr wchar_t kTilesClass[] = L"KbStationTiles";
constexpr int kIconId = 128;
constexpr int kMargin = 10;
constexpr int kScrollLine = 40;  // pixels per line of the scroll bar's arrows

void RegisterTilesClass(HINSTANCE instance, WNDPROC proc) {
  WNDCLASSEXW tiles{};
  tiles.cbSize = sizeof(tiles);
  tiles.style = CS_HREDRAW | CS_VREDRAW;
  tiles.lpfnWndProc = proc;
  tiles.hInstance = instance;
  tiles.lpszClassName = kTilesClass;
  tiles.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // A second registration (a second window in the same process) fails
  // harmlessly: the class is the same.
  RegisterClassExW(&tiles);
}

// Whether `control` is meant to be shown (also while its window is hidden).
bool MeantVisible(HWND control) {
  return (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

void SetTextIfChanged(HWND control, const std::wstring& text) {
  wchar_t current[512] = {};
  GetWindowTextW(control, current, 512);
  if (text != current) SetWindowTextW(control, text.c_str());
}

}  // namespace

// Runs on the runner's threads: queues a copy of each status and wakes the
// window with one posted message for everything queued since it last looked.
class StationWindow::PostingSink : public StationSink {
 public:
  struct Item {
    StationStatus status;
    StationEvent event;
  };
  void SetWindow(HWND window) { window_ = window; }
  void Update(const StationStatus& status, const StationEvent& event) override {
    {
      std::lock_guard lock(mutex_);
      Item& item = queue_.emplace_back(Item{status, event});
      item.event.result = nullptr;  // points into the runner's thread
    }
    if (!posted_.exchange(true)) {
      HWND window = window_.load();
      if (window == nullptr || !PostMessageW(window, kStatusQueued, 0, 0)) posted_ = false;
    }
  }
  std::deque<Item> Take() {
    std::lock_guard lock(mutex_);
    posted_ = false;
    return std::exchange(queue_, {});
  }

 private:
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> posted_{false};
  std::mutex mutex_;
  std::deque<Item> queue_;
};

StationWindow::StationWindow(HINSTANCE instance, std::wstring firmware, std::wstring logPath)
    : instance_(instance),
      firmware_(std::move(firmware)),
      logPath_(std::move(logPath)),
      sink_(std::make_unique<PostingSink>()) {
  RegisterTilesClass(instance_, &TilesProc);
  icon_ = LoadIconW(instance_, MAKEINTRESOURCEW(kIconId));
}

StationWindow::~StationWindow() {
  Close();
  if (totalsFont_ != nullptr) DeleteObject(totalsFont_);
  if (alertFont_ != nullptr) DeleteObject(alertFont_);
}

StationSink* StationWindow::Sink() {
  return sink_.get();
}

HWND StationWindow::Create() {
  CreateDialogParamW(instance_, MAKEINTRESOURCEW(kStationDialogId), nullptr, &DialogProc,
                     reinterpret_cast<LPARAM>(this));
  return window_;
}

void StationWindow::Start(StationRunner& runner) {
  runner_ = &runner;
  thread_ = std::thread([&runner] { runner.Run(); });
}

void StationWindow::RunMessageLoop() {
  MSG message;
  while (window_ != nullptr && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(window_, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

void StationWindow::Close() {
  StopRunner();
  if (window_ != nullptr) DestroyWindow(window_);
}

void StationWindow::StopRunner() {
  if (!thread_.joinable()) return;
  // Runs in progress are cancelled before their next report and recorded
  // as interrupted: the window does not outlive its runs. The runner's
  // sink only posts, so it never waits for this thread while it is joined.
  runner_->RequestStop();
  runner_->RequestAbort();
  thread_.join();
}

INT_PTR CALLBACK StationWindow::DialogProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  StationWindow* self = nullptr;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<StationWindow*>(lParam);
    self->window_ = window;
    SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<StationWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  }
  if (self == nullptr) return FALSE;
  return self->HandleMessage(message, wParam, lParam);
}

INT_PTR StationWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      InitDialog();
      return TRUE;
    case kStatusQueued:
      TakeQueued();
      return TRUE;
    case WM_SIZE:
      Layout();
      return TRUE;
    case WM_CTLCOLORSTATIC:
      // The database's line while it is away, in the view's alert colour.
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(window_, kStationDatabaseId) &&
          view_.database && view_.database->alert) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, ToColorRef(kAlertInk));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
      }
      return FALSE;
    case WM_MOUSEWHEEL:
      // The wheel's message goes to the window with the focus (the
      // dialog): it scrolls the tiles, the only thing here that scrolls.
      if (tiles_ != nullptr) SendMessageW(tiles_, message, wParam, lParam);
      return TRUE;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMinTrackSize = POINT{520, 360};
      return TRUE;
    }
    case WM_COMMAND:
      // Esc and Enter reach a dialog as IDCANCEL and IDOK: a key pressed by
      // accident must not cancel the runs. Only the close box closes.
      return LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK ? TRUE : FALSE;
    case WM_CLOSE:
      Close();
      return TRUE;
    case WM_ENDSESSION:
      // Windows ends the process once this message has been answered: the
      // runs are cancelled and on the disk first, as a close does.
      if (wParam) {
        sessionEnded_ = true;
        Close();
      }
      return TRUE;
    case WM_DESTROY:
      sink_->SetWindow(nullptr);
      return FALSE;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window_, DWLP_USER, 0);
      window_ = nullptr;
      tiles_ = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}

void StationWindow::InitDialog() {
  tiles_ = GetDlgItem(window_, kStationTilesId);
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  totalsFont_ =
      CreateFontW(-24, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Arial");
  if (totalsFont_ != nullptr)
    SendDlgItemMessageW(window_, kStationTotalsId, WM_SETFONT,
                        reinterpret_cast<WPARAM>(totalsFont_), FALSE);
  // The dialog's font in bold, for the database's line while it is away.
  LOGFONTW bold{};
  const auto dialogFont = reinterpret_cast<HFONT>(SendMessageW(window_, WM_GETFONT, 0, 0));
  if (dialogFont != nullptr && GetObjectW(dialogFont, sizeof bold, &bold) != 0) {
    bold.lfWeight = FW_BOLD;
    alertFont_ = CreateFontIndirectW(&bold);
  }
  SetDlgItemTextW(window_, kStationHeaderId,
                  (L"Firmware: " + firmware_ + L"\nResults log: " + logPath_).c_str());
  sink_->SetWindow(window_);
  Layout();
  Show({});
}

void StationWindow::Layout() {
  if (window_ == nullptr || tiles_ == nullptr) return;
  RECT client;
  GetClientRect(window_, &client);
  const int width = client.right - 2 * kMargin;
  const int headerHeight = 34;
  const int totalsHeight = 34;
  const int stateHeight = 20;
  int top = kMargin;
  auto place = [&](int id, int height) {
    MoveWindow(GetDlgItem(window_, id), kMargin, top, width, height, TRUE);
    top += height;
  };
  place(kStationHeaderId, headerHeight);
  place(kStationTotalsId, totalsHeight);
  if (MeantVisible(GetDlgItem(window_, kStationDatabaseId))) place(kStationDatabaseId, 20);
  top += 4;
  const int tilesHeight = client.bottom - top - stateHeight - kMargin - 4;
  place(kStationTilesId, tilesHeight > 0 ? tilesHeight : 0);
  top += 4;
  place(kStationStateId, stateHeight);
}

void StationWindow::TakeQueued() {
  for (PostingSink::Item& item : sink_->Take()) {
    Show(item.status);
    if (onEvent) onEvent(item.status, item.event);
  }
}

void StationWindow::Show(const StationStatus& status) {
  shown_ = status;
  const std::size_t before = view_.tiles.size();
  view_ = ViewOf(status);
  if (window_ == nullptr) return;
  SetTextIfChanged(GetDlgItem(window_, kStationTotalsId), Widen(view_.totals));
  SetTextIfChanged(GetDlgItem(window_, kStationStateId), Widen(view_.state));
  if (view_.database) ShowDatabase(*view_.database);
  if (tiles_ == nullptr) return;
  if (view_.tiles.size() != before) LayOutTiles();  // a place seen for the first time
  InvalidateRect(tiles_, nullptr, FALSE);
}

void StationWindow::ShowDatabase(const DatabaseView& database) {
  HWND line = GetDlgItem(window_, kStationDatabaseId);
  const auto dialogFont = static_cast<WPARAM>(SendMessageW(window_, WM_GETFONT, 0, 0));
  const WPARAM font =
      database.alert && alertFont_ != nullptr ? reinterpret_cast<WPARAM>(alertFont_) : dialogFont;
  if (static_cast<WPARAM>(SendMessageW(line, WM_GETFONT, 0, 0)) != font)
    SendMessageW(line, WM_SETFONT, font, FALSE);
  SetTextIfChanged(line, Widen(database.text));
  InvalidateRect(line, nullptr, TRUE);  // its colour follows the state
  if (!MeantVisible(line)) {
    ShowWindow(line, SW_SHOWNA);
    Layout();  // a row for it, below the totals
  }
}

void StationWindow::LayOutTiles() {
  if (tiles_ == nullptr) return;
  RECT outer;
  GetWindowRect(tiles_, &outer);
  // The scroll bar's width is kept free, so that the columns stay when it
  // comes or goes.
  const int width = outer.right - outer.left - GetSystemMetrics(SM_CXVSCROLL);
  layout_ = kbt::LayOutTiles(static_cast<int>(view_.tiles.size()), width);
  ScrollTo(scrollTop_);
}

void StationWindow::ScrollTo(int top) {
  RECT client;
  GetClientRect(tiles_, &client);
  const int content = layout_.Height();
  scrollTop_ = std::clamp(top, 0, std::max(0, content - static_cast<int>(client.bottom)));
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMax = content > 0 ? content - 1 : 0;
  info.nPage = static_cast<UINT>(client.bottom);
  info.nPos = scrollTop_;
  // Shows the bar while the content is taller than the control, hides it
  // otherwise (a WM_SIZE of the control, which lays the tiles out again).
  SetScrollInfo(tiles_, SB_VERT, &info, TRUE);
  InvalidateRect(tiles_, nullptr, FALSE);
}

void StationWindow::Scroll(UINT request) {
  RECT client;
  GetClientRect(tiles_, &client);
  const int page = std::max(kScrollLine, static_cast<int>(client.bottom) - kScrollLine);
  switch (request) {
    case SB_LINEUP:
      ScrollTo(scrollTop_ - kScrollLine);
      break;
    case SB_LINEDOWN:
      ScrollTo(scrollTop_ + kScrollLine);
      break;
    case SB_PAGEUP:
      ScrollTo(scrollTop_ - page);
      break;
    case SB_PAGEDOWN:
      ScrollTo(scrollTop_ + page);
      break;
    case SB_TOP:
      ScrollTo(0);
      break;
    case SB_BOTTOM:
      ScrollTo(layout_.Height());
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      // The 32-bit position: the message's own is 16 bits wide.
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      info.fMask = SIF_TRACKPOS;
      if (GetScrollInfo(tiles_, SB_VERT, &info)) ScrollTo(info.nTrackPos);
      break;
    }
    default:
      break;
  }
}

void StationWindow::PaintNow() {
  if (window_ != nullptr)
    RedrawWindow(window_, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

LRESULT CALLBACK StationWindow::TilesProc(HWND tiles, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ERASEBKGND) return 1;  // the paint covers every pixel
  auto* self = reinterpret_cast<StationWindow*>(GetWindowLongPtrW(GetParent(tiles), DWLP_USER));
  if (self == nullptr || self->tiles_ != tiles) {
    // Not the default's: it hands the wheel to the dialog, which hands it
    // back here.
    if (message == WM_MOUSEWHEEL) return 0;
    return DefWindowProcW(tiles, message, wParam, lParam);
  }
  switch (message) {
    case WM_PAINT:
      self->PaintTilesControl(tiles);
      return 0;
    case WM_PRINTCLIENT:
      self->PaintTilesInto(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_SIZE:
      self->LayOutTiles();
      return 0;
    case WM_VSCROLL:
      self->Scroll(LOWORD(wParam));
      return 0;
    case WM_MOUSEWHEEL: {
      UINT lines = 3;
      SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
      if (lines == WHEEL_PAGESCROLL) lines = 10;
      // A notch is WHEEL_DELTA; finer wheels send less and add up.
      self->wheelDelta_ += GET_WHEEL_DELTA_WPARAM(wParam);
      const int notches = self->wheelDelta_ / WHEEL_DELTA;
      self->wheelDelta_ -= notches * WHEEL_DELTA;
      if (notches != 0)
        self->ScrollTo(self->scrollTop_ - notches * static_cast<int>(lines) * kScrollLine);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(tiles, message, wParam, lParam);
}

void StationWindow::PaintTilesControl(HWND tiles) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(tiles, &paint);
  PaintTilesInto(dc);
  EndPaint(tiles, &paint);
}

void StationWindow::PaintTilesInto(HDC dc) {
  RECT client;
  GetClientRect(tiles_, &client);
  const int width = client.right;
  const int height = client.bottom;
  // Off screen first: a repaint at every step of 64 runs must not flicker.
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, width > 0 ? width : 1, height > 0 ? height : 1);
  HGDIOBJ old = SelectObject(memory, bitmap);
  PaintTiles(memory, width, height, layout_, scrollTop_, view_.tiles);
  BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

}  // namespace kbt
