// How every backend raises the form's events, and the detached worker threads it starts.
#include "platform/FormDispatch.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/ErrorHandler.h"

namespace platform {

std::string ThreadCreationError(const std::string& Reason) { return "Thread creation error: " + Reason; }

void StartDetachedWorker(std::function<void()> Work)
{
  try {
    std::thread(std::move(Work)).detach();
  } catch (const std::system_error& e) {
    throw std::runtime_error(ThreadCreationError(e.code().message()));
  }
}

TFormDispatch::TFormDispatch(IFormHost& Host, std::function<void()> DestroyComponents)
    : Host_(Host), DestroyComponents_(std::move(DestroyComponents))
{
}

void TFormDispatch::Raise(void (IFormEvents::*Handler)())
{
  IFormEvents* events = Events_;
  if (!events) return;
  const auto outer = std::exchange(Running_, Handler);
  CallGuarded(Host_, [events, Handler] { (events->*Handler)(); });
  Running_ = outer;
}

void TFormDispatch::Request(void (IFormEvents::*Handler)())
{
  if (BoxesOpen_ > 0) {
    // A burst of clicks stays one waiting command, and never a second box of the same question.
    if (Handler != BoxOwner_ && std::find(Waiting_.begin(), Waiting_.end(), Handler) == Waiting_.end())
      Waiting_.push_back(Handler);
    return;
  }
  Raise(Handler);
}

void TFormDispatch::Request(const TInstanceRequest& Request)
{
  this->Request(Request.Kind == TInstanceRequestKind::ForceUpdate ? &IFormEvents::ForceupdateClick
                                                                  : &IFormEvents::TrayIconDblClick);
}

void TFormDispatch::BoxCloses()
{
  if (--BoxesOpen_ > 0) return;
  BoxOwner_ = nullptr;
  if (Waiting_.empty()) return;
  // Posted: the handler that asked its question finishes first.
  Host_.Poster()->Post([this] {
    std::vector<void (IFormEvents::*)()> waiting;
    waiting.swap(Waiting_);
    for (auto handler : waiting) Request(handler);
  });
}

bool TFormDispatch::QueryEndSession()
{
  IFormEvents* events = Events_;
  if (events) CallGuarded(Host_, [events] { events->WMQueryEndSession(); });
  return true;
}

void TFormDispatch::EndSession(bool Ending)
{
  IFormEvents* events = Events_;
  if (events) CallGuarded(Host_, [events, Ending] { events->WMEndSession(Ending); });
  if (Ending) Host_.Terminate();
}

void TFormDispatch::SessionEnds()
{
  QueryEndSession();
  EndSession(true);
}

void TFormDispatch::EndProgram()
{
  // An error box of the end sequence may be open when the session ends: write once.
  if (Ended_) return;
  Ended_ = true;
  Host_.Poster()->Close();
  Raise(&IFormEvents::FormDestroy);
  if (DestroyComponents_) DestroyComponents_();
}

}  // namespace platform
