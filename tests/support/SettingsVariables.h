#pragma once
// The program's settings variables as a first start finds them, and the default formats.
#include "app/MainUnit.h"
#include "support/Locale.h"

inline void ResetSettingsVariables()
{
  Domain.clear();
  Token.clear();
  UpdateInterval = -1;
  UpdateNotificationsEnabled = false;
  UpdateOnNetworkChange = false;
  UpdateIPv6 = false;
  RetryFailedUpdates = false;
  FirstRetryWaitMSecs = TUpdateSchedule::kFirstRetryMSecs;
  LastUpdate = {};
  SessionEnding = false;
  SetCurrentLocaleFormats(TLocaleFormats{});  // dd.MM.yyyy HH:mm:ss
}
