// A transfer front end that records what the run showed and answers the
// overwrite question from a script.
#pragma once

#include <string>
#include <vector>

#include "app/core/transfer_run.h"

namespace gavrix::app {

class TScriptedFrontEnd : public TTransferFrontEnd {
 public:
  std::vector<std::string> questions, errors, infos;
  std::vector<int> busy_at_errors;  // busy_depth when each error was shown
  std::vector<int> gauge;
  bool answer = true;
  int busy_depth = 0, destination_page = 0;
  // StopRequested says yes from its stop_at_call-th call on (0: never).
  int stop_at_call = 0, stop_calls = 0;

  void SetBusy(bool busy) override { busy_depth += busy ? 1 : -1; }
  void SetStatusText(const std::string&) override {}
  void SetGauge(int position, bool visible) override {
    if (visible) gauge.push_back(position);
  }
  bool AskYesNo(const std::string& q) override {
    questions.push_back(q);
    return answer;
  }
  void ShowError(const std::string& m) override {
    errors.push_back(m);
    busy_at_errors.push_back(busy_depth);
  }
  void ShowInformation(const std::string& m) override { infos.push_back(m); }
  void ProcessMessages() override {}
  void ShowDestinationPage() override { ++destination_page; }
  bool StopRequested() override { return stop_at_call > 0 && ++stop_calls >= stop_at_call; }
};

}  // namespace gavrix::app
