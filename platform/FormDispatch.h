#pragma once
// What every backend does when it raises the form's events: each handler runs
// under the general error handler, FormShow comes before the window shows, and
// the end of the session and of the program run in one order.
#include <functional>
#include <vector>

#include "platform/Platform.h"
#include "support/InstanceChannel.h"

namespace platform {

// Starts a detached thread; a refusal raises ThreadCreationError's text.
void StartDetachedWorker(std::function<void()> Work);

class TFormDispatch {
 public:
  // Components: removes the window's components (tray icon, timer) at the end.
  TFormDispatch(IFormHost& Host, std::function<void()> DestroyComponents);

  void Attach(IFormEvents* Events) { Events_ = Events; }
  IFormEvents* Events() const { return Events_; }

  // Runs one handler guarded; nothing happens while no form is attached.
  void Raise(void (IFormEvents::*Handler)());
  // Before the window shows or hides: FormShow or FormHide, guarded, so the window changes anyway.
  void BeforeShow() { Raise(&IFormEvents::FormShow); }
  void BeforeHide() { Raise(&IFormEvents::FormHide); }

  // The session asks to end: the form closes without a question; the reply is never no.
  bool QueryEndSession();
  // The session ends (Ending) or goes on after all; an end also ends the loop.
  void EndSession(bool Ending);
  // The session really ends, told in one step (a signal, the session manager's end).
  void SessionEnds();

  // A request from outside the window's own loop (a second start, a menu click from
  // the tray or the panel): raised at once, or once the open box has closed, after
  // the handler that opened it. While a box is open each command waits once, and the
  // command that opened the box does not wait at all.
  void Request(void (IFormEvents::*Handler)());
  // The same for a request as the channel brings it: show opens the settings as a double click does.
  void Request(const TInstanceRequest& Request);
  // The host's modal boxes open and close through these.
  void BoxOpens()
  {
    if (BoxesOpen_++ == 0) BoxOwner_ = Running_;
  }
  void BoxCloses();

  // The end sequence, once: no posted call runs any more, FormDestroy writes the
  // settings, the components go.
  void EndProgram();
  bool ProgramEnded() const { return Ended_; }

 private:
  IFormHost& Host_;
  std::function<void()> DestroyComponents_;
  IFormEvents* Events_ = nullptr;
  bool Ended_ = false;
  int BoxesOpen_ = 0;
  void (IFormEvents::*Running_)() = nullptr;  // the handler running now
  void (IFormEvents::*BoxOwner_)() = nullptr;  // the handler whose box is open
  std::vector<void (IFormEvents::*)()> Waiting_;
};

// Marks a modal box open while it lives.
class TOpenBox {
 public:
  explicit TOpenBox(TFormDispatch& Dispatch) : Dispatch_(Dispatch) { Dispatch_.BoxOpens(); }
  ~TOpenBox() { Dispatch_.BoxCloses(); }
  TOpenBox(const TOpenBox&) = delete;
  TOpenBox& operator=(const TOpenBox&) = delete;

 private:
  TFormDispatch& Dispatch_;
};

}  // namespace platform
