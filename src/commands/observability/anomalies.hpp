#pragma once
// `kiv anomalies`: runs flagged for behaviour drift, one anomaly in full, and
// the namespace's alert recipients.
#include <optional>
#include <string>

#include "client/deps.hpp"

namespace kiv {

struct AnomaliesOptions {
  std::optional<std::string> anomaly_action;  // as typed; none lists
  int limit = 50;
  std::string format = "pretty";  // "pretty" or "json"
  std::optional<std::string> ns;
  std::string run_id;      // show
  std::string recipients;  // set-recipients: comma-separated, empty clears
  std::optional<std::string> output;  // show -o: json, yaml or name
};

void cmd_anomalies(const AnomaliesOptions& o, Deps& deps);

}  // namespace kiv
