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
  std::vector<int> gauge;
  bool answer = true;
  int busy_depth = 0, destination_page = 0;

  void SetBusy(bool busy) override { busy_depth += busy ? 1 : -1; }
  void SetStatusText(const std::string&) override {}
  void SetGauge(int position, bool visible) override {
    if (visible) gauge.push_back(position);
  }
  bool AskYesNo(const std::string& q) override {
    questions.push_back(q);
    return answer;
  }
  void ShowError(const std::string& m) override { errors.push_back(m); }
  void ShowInformation(const std::string& m) override { infos.push_back(m); }
  void ProcessMessages() override {}
  void ShowDestinationPage() override { ++destination_page; }
};

}  // namespace gavrix::app
