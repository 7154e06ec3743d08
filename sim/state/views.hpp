#pragma once
// The answers of the API, built from the state: one function per record
// shape that the client reads. Call with World::mu held.
#include "state/world.hpp"

namespace kivsim {

// ---- agents (the stored document read in either of its shapes)
std::string agent_type(const Json& doc);  // "service" or "task"
std::vector<std::string> agent_model_refs(const Json& doc);     // as written: "mp/model" or "model"
std::vector<std::string> agent_provider_refs(const Json& doc);  // Provider names
std::vector<std::string> agent_skill_refs(const Json& doc);
std::string agent_instructions(const Json& doc);
// What keeps the agent from running ("ModelProvider 'x' not found"), or empty.
std::string agent_problem(const World& w, const Agent& a);
std::string agent_phase(const World& w, const Agent& a, TimePoint now);
std::string agent_url(const World& w, const Agent& a);
// Ready and desired pods, the same in the list and the detail view: a
// service agent's replicas (none ready unless it runs), a task agent's
// running sessions.
std::pair<int, int> agent_pods(const World& w, const Agent& a, TimePoint now);

Json agent_summary(const World& w, const Agent& a, TimePoint now);
Json agent_detail(const World& w, const Agent& a, TimePoint now);
Json agent_usage(const World& w, const Agent& a, TimePoint now);
Json scaling_status(const Agent& a);

// ---- sessions
Json session_summary(const Session& s);
Json session_detail(const Session& s);

// ---- catalog records
Json model_provider_view(const World& w, const Record& r, TimePoint now);
Json provider_view(const World& w, const Record& r, TimePoint now);
Json secret_view(const World& w, const Record& r, TimePoint now);
Json model_binding_view(const Record& r, TimePoint now);
Json guard_view(const Record& r);

// ---- content
Json file_summary(const StoredFile& f);
Json file_detail(const StoredFile& f);
Json skill_summary(const Skill& s);
Json skill_detail(const Skill& s);
Json memory_view(const Memory& m);
Json memory_entry_summary(const std::string& path, const MemoryEntry& e);
Json memory_version_summary(const Memory& m, const MemoryVersion& v);
Json memory_version_detail(const Memory& m, const MemoryVersion& v);

// ---- quality and access
Json eval_view(const Eval& e);
Json access_key_view(const World& w, const AccessKey& k);
Json token_view(const TokenRecord& t, TimePoint now);

}  // namespace kivsim
