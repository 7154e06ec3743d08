#pragma once
// The texts of `kiv anomalies`: the list of flagged runs, one anomaly in
// full, the judge summary, and the recipients confirmation. Pure.
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace kiv {

// The verdict's colour; white for a verdict not in the table.
const char* _anomaly_verdict_color(std::string_view verdict);

// The one-line judge summary of list and show.
std::string _fmt_judge(Json judge);

// The records of a list answer: its `items`, or the answer itself when it is
// a bare list.
Json _anomaly_records(Json answer);

// The pretty list; "No anomalies recorded yet." in dim when empty.
std::string render_anomaly_list(Json records);

// One record in full.
std::string render_anomaly(Json record);

// The recipients as sent: split at ",", trimmed, empty pieces dropped.
std::vector<std::string> _split_recipients(std::string_view text);

// The confirmation of set-recipients. `cleared`: an empty list was sent.
// `asked_ns` names the namespace when the answer names none.
std::string render_recipients(Json answer, bool cleared, std::string_view asked_ns);

}  // namespace kiv
