#include "app/shell/crash/crash_report_runtime_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qirvo::shell {
namespace {

using records::Json;

TEST(CrashReportRuntimeConfigTest, DefaultsAndTheirJsonFormInFieldOrder) {
  const CrashReportRuntimeConfig defaults;
  EXPECT_EQ(crashReportConfigToJson(defaults).dump(),
            R"({"enabled":true,"log_level_min":"info","sample_rate":0.1,"traces_sample_rate":0.01,)"
            R"("profiles_sample_rate":1.0,"replay_session_sample_rate":0.01,"replay_on_error_sample_rate":0.1,)"
            R"("max_breadcrumbs":100,"enable_logs":true,"log_session_sample_rate":0.01,)"
            R"("crash_log_upload_enabled":true,"max_log_length":8192,"max_attachment_bytes":16777216})");
  EXPECT_EQ(crashReportConfigFromJson(Json::object()), defaults);
  EXPECT_EQ(crashReportConfigFromJson(Json::array({1, 2})), defaults);
  EXPECT_EQ(crashReportConfigFromJson(Json("text")), defaults);
  EXPECT_EQ(CrashReportRuntimeConfig::fromJson(defaults.toJson()), defaults);
  EXPECT_TRUE(defaults.toString().starts_with("CrashReportRuntimeConfig(enabled: true, logLevelMin: info"))
      << defaults.toString();
}

// One member read from JSON, and what the clamped configuration holds for it.
struct Row {
  const char* key;
  Json given;
  Json expected;
};

TEST(CrashReportRuntimeConfigTest, EachMemberIsReadLenientlyAndClamped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Row rows[] = {
      // truth values: only a JSON boolean counts
      {"enabled", false, false},
      {"enabled", "false", true},
      {"enabled", 0, true},
      {"crash_log_upload_enabled", false, false},
      {"enable_logs", nullptr, true},
      // rates: a number or a number's text, then into [0, 1]
      {"sample_rate", "0.5", 0.5},
      {"sample_rate", " 0.25 ", 0.25},
      {"sample_rate", 7, 1.0},
      {"sample_rate", 1, 1.0},
      {"sample_rate", 1.0001, 1.0},
      {"sample_rate", 0, 0.0},
      {"sample_rate", -0.0001, 0.0},
      {"sample_rate", "abc", 0.1},
      {"sample_rate", "0x1p-1", 0.1},
      {"sample_rate", "NaN", 0.1},
      {"sample_rate", "inf", 0.1},
      {"sample_rate", nan, 0.1},
      {"sample_rate", true, 0.1},
      {"traces_sample_rate", "-Infinity", 0.01},
      {"profiles_sample_rate", 0.3, 0.3},
      {"replay_session_sample_rate", 2, 1.0},
      {"replay_on_error_sample_rate", -1, 0.0},
      {"log_session_sample_rate", "1", 1.0},
      // whole numbers: an integer, a number cut toward zero, a decimal text; then their ranges
      {"max_breadcrumbs", -1, 0},
      {"max_breadcrumbs", 0, 0},
      {"max_breadcrumbs", 1000, 1000},
      {"max_breadcrumbs", 1001, 1000},
      {"max_breadcrumbs", 12.9, 12},
      {"max_breadcrumbs", 3.9, 3},
      {"max_breadcrumbs", "12.5", 100},
      {"max_breadcrumbs", " 300 ", 300},
      {"max_breadcrumbs", "+5", 5},
      {"max_breadcrumbs", "3e2", 100},
      {"max_breadcrumbs", "0x10", 100},
      {"max_breadcrumbs", "12 3", 100},
      {"max_breadcrumbs", "-", 100},
      {"max_breadcrumbs", "9223372036854775808", 100},
      {"max_breadcrumbs", 1e300, 1000},
      {"max_breadcrumbs", -1e300, 0},
      {"max_breadcrumbs", 18446744073709551615u, 1000},
      {"max_log_length", 10, 256},
      {"max_log_length", 255, 256},
      {"max_log_length", 256, 256},
      {"max_log_length", 65536, 65536},
      {"max_log_length", 65537, 65536},
      {"max_attachment_bytes", 65535, 65536},
      {"max_attachment_bytes", 65536, 65536},
      {"max_attachment_bytes", 209715200, 209715200},
      {"max_attachment_bytes", 209715201, 209715200},
      {"max_attachment_bytes", "x", 16777216},
      // the level: trimmed, lower-cased, one of the known names
      {"log_level_min", " WARNING ", "warning"},
      {"log_level_min", "Error", "error"},
      {"log_level_min", "trace", "trace"},
      {"log_level_min", "fatal", "fatal"},
      {"log_level_min", "warn", "warning"},
      {"log_level_min", " WARN ", "warning"},
      {"log_level_min", "warnings", "info"},
      {"log_level_min", "   ", "info"},
      {"log_level_min", 5, "info"},
  };
  for (const Row& row : rows) {
    Json object = Json::object();
    object[row.key] = row.given;
    const Json read = crashReportConfigToJson(crashReportConfigFromJson(object));
    EXPECT_EQ(read.at(row.key), row.expected) << row.key << " = " << row.given.dump();
  }
}

TEST(CrashReportRuntimeConfigTest, ClampingAppliesToWritingAndIsStable) {
  CrashReportRuntimeConfig wild;
  wild.logLevelMin = QStringLiteral(" DEBUG");
  wild.sampleRate = std::numeric_limits<double>::infinity();
  wild.tracesSampleRate = -3;
  wild.maxBreadcrumbs = 5000;
  wild.maxLogLength = 1;
  const CrashReportRuntimeConfig c = wild.clamped();
  EXPECT_EQ(c.logLevelMin, "debug");
  EXPECT_EQ(c.sampleRate, 0.1);
  EXPECT_EQ(c.tracesSampleRate, 0.0);
  EXPECT_EQ(c.maxBreadcrumbs, 1000);
  EXPECT_EQ(c.maxLogLength, 256);
  EXPECT_EQ(c.clamped(), c);
  EXPECT_EQ(crashReportConfigToJson(wild), crashReportConfigToJson(c));
  EXPECT_EQ(crashReportConfigFromJson(crashReportConfigToJson(wild)), c);
  EXPECT_NE(wild, c);
}

}  // namespace
}  // namespace qirvo::shell
