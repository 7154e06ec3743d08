// The Backup document and its default name.
#include <gtest/gtest.h>

#include "commands/maintenance/backup.hpp"

namespace kiv {
namespace {

// The three times cover a date with single-digit fields, the epoch and the last second of a year;
// 1735787045 has to end in 030405, not 345.
TEST(BackupName, PolicyAndTheUtcTimeWithEveryFieldZeroPadded) {
  const struct {
    std::time_t now;
    std::string name;
  } cases[] = {
      {1735787045, "nightly-20250102-030405"},  // 2025-01-02 03:04:05 UTC
      {0, "nightly-19700101-000000"},
      {1767225599, "nightly-20251231-235959"},
  };
  for (const auto& c : cases) EXPECT_EQ(backup_name("nightly", c.now), c.name);
}

TEST(BackupName, DoesNotDependOnTheLocalTimeZone) {
  const char* old = std::getenv("TZ");
  // The value is copied because setenv may change the string that the pointer from getenv refers
  // to.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: another day
  ::tzset();
  // 03:04:05 UTC is 17:04:05 at UTC+14, so a name built from local time would end in 170405.
  const std::string name = backup_name("p", 1735787045);
  // An unset TZ and an empty one are different states, so the pointer decides here, not the saved
  // text.
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_EQ(name, "p-20250102-030405");
}

TEST(BackupDocument, MembersAndLabelsInThePlatformsOrder) {
  // The comparison is on serialised text, so a change in member order fails as well.
  EXPECT_EQ(json_body(backup_document("nightly", "incremental", "nightly-20250102-030405", std::nullopt)),
            R"({"apiVersion":"kiv.dev/v1","kind":"Backup","metadata":{"name":"nightly-20250102-030405",)"
            R"("labels":{"kiv.dev/backup-policy":"nightly","kiv.dev/backup-mode":"incremental",)"
            R"("kiv.dev/triggered-by":"cli"}},"spec":{"policyRef":{"name":"nightly"},"mode":"incremental",)"
            R"("trigger":"manual"}})");
  // A namespace asked for goes into the metadata, before the labels.
  EXPECT_EQ(json_body(backup_document("p", "full", "once", std::string("ops"))["metadata"]),
            R"({"name":"once","namespace":"ops","labels":{"kiv.dev/backup-policy":"p","kiv.dev/backup-mode":"full",)"
            R"("kiv.dev/triggered-by":"cli"}})");
}

}  // namespace
}  // namespace kiv
