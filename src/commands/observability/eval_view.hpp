#pragma once
// The texts of `kiv eval`: the list, one eval with its fixture results, and
// the lines of a triggered run and of its wait. Pure.
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace kiv {

// A dash value: "—" for an absent, null, empty, false or zero value; the
// value's safe text otherwise.
std::string _dash(Json v);

// The records of a list answer: the list itself, or its `items`.
Json _eval_records(Json answer);

// "No evals found." when there are none; else the coloured table.
std::string render_eval_list(Json records);

// One eval in detail. `asked` names it when the record has no name.
std::string render_eval(Json eval, std::string_view asked);

// The lines after a run was triggered (`answer` is the trigger's answer).
std::string render_eval_triggered(std::string_view name, Json answer);
std::string render_eval_watch_hint(std::string_view name);  // dim
// One phase change while waiting.
std::string render_eval_phase(std::string_view phase);
// The outcome of a finished run: result, score, counts, failing fixtures.
std::string render_eval_outcome(Json eval);
// The end of a wait that ran out of time.
std::string render_eval_timeout(int timeout, std::string_view name);

}  // namespace kiv
