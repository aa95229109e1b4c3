/*
 * Tests the manager that keeps the geo data files in the home directory in step with the bundled
 * assets. Initialising verifies each file, copies the bad ones from the bundle through a temporary
 * file, verifies again and reports what is still wrong; a forced run skips the first verification.
 * A rig supplies a temporary home, small assets, an optional update client and file calls that can
 * be counted or made to fail, so tests can check the order of system calls as well as the files
 * left behind. Many tests also match log text, which makes those messages part of what is checked.
 */
#include "app/network/geo/geo_file_manager.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>

#include "app/network/geo/geo_data_files.h"
#include "tests/app/network/geo/geo_rig.h"

namespace qirvo::network::test {
namespace {

using platform::FileCall;

GeoFileCheck verify(GeoRig& rig, const char* name) { return waitOrThrow(rig.manager().verifyFile(rig.dir(), name)); }
GeoInitResult init(GeoRig& rig, bool force = false) { return waitOrThrow(rig.manager().initialize(rig.dir(), force)); }
// The result is the error text, and nullopt stands for success.
std::optional<QString> copy(GeoRig& rig, const char* name) {
  return waitOrThrow(rig.manager().copyFromAssets(rig.dir(), name));
}

TEST(GeoFormat, ByteSizesAtEachUnitEdge) {
  // The unit is picked from the byte count before rounding: 1048575 is one byte short of a
  // megabyte, so it stays in KB, where 1023.999 rounds to 1024.0. Below 1024 the count is printed
  // whole.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatByteSize(bytes), text) << bytes;
}

// A missing file prints no size even when one is set (5 here), a corrupted one without a size
// prints 0 B, and the detail follows a dash when there is one.
TEST(GeoFormat, DescribeEachStatus) {
  EXPECT_EQ((GeoFileCheck{"A", GeoFileStatus::ok, 2048, {}}).describe(), "✓ A (2.0 KB)");
  EXPECT_EQ((GeoFileCheck{"A", GeoFileStatus::missing, 5, {}}).describe(), "✗ A: 文件缺失");
  EXPECT_EQ((GeoFileCheck{"A", GeoFileStatus::corrupted, {}, {}}).describe(), "✗ A: 文件损坏 (0 B)");
  EXPECT_EQ((GeoFileCheck{"A", GeoFileStatus::corrupted, 0, QString("文件大小为 0")}).describe(),
            "✗ A: 文件损坏 (0 B) - 文件大小为 0");
}

std::chrono::system_clock::time_point localTime(int micros) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so this is 1 March 2025. tm_isdst = -1 lets mktime
  // work out summer time.
  t.tm_year = 125, t.tm_mon = 2, t.tm_mday = 1, t.tm_hour = 9, t.tm_min = 30, t.tm_sec = 12, t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::microseconds(micros);
}

TEST(GeoFormat, ReportTimeShowsMicrosecondsOnlyWhenSet) {
  EXPECT_EQ(formatReportTime(localTime(345678)), "2025-03-01 09:30:12.345678");
  // Whole milliseconds print three digits; a remainder below a millisecond brings out all six,
  // with leading zeros, as 1 gives 000001.
  EXPECT_EQ(formatReportTime(localTime(345000)), "2025-03-01 09:30:12.345");
  EXPECT_EQ(formatReportTime(localTime(1)), "2025-03-01 09:30:12.000001");
}

TEST(GeoInitResultText, SuccessAndFailure) {
  EXPECT_EQ((GeoInitResult{true, {}, std::chrono::milliseconds(12)}).toString(), "GeoInitResult: 成功 (12ms)");
  EXPECT_EQ((GeoInitResult{false, {"a", "b"}, std::chrono::milliseconds(3)}).toString(),
            "GeoInitResult: 失败 - a; b (3ms)");
}

TEST(GeoVerify, WithoutClientOnlyTheSizeCounts) {
  GeoRig rig;
  EXPECT_EQ(verify(rig, "GEOIP.metadb"), (GeoFileCheck{"GEOIP.metadb", GeoFileStatus::missing, {}, {}}));
  EXPECT_TRUE(log().contains("GEOIP.metadb 不存在于 "));
  // Eight arbitrary bytes pass: with no client there is no entry to compare with, so a non-zero
  // size is enough.
  writeFile(rig.file("GEOIP.metadb"), "anything");
  EXPECT_EQ(verify(rig, "GEOIP.metadb"), (GeoFileCheck{"GEOIP.metadb", GeoFileStatus::ok, 8, {}}));
  EXPECT_TRUE(log().contains("GEOIP.metadb 验证通过 (8 bytes)"));
  writeFile(rig.file("GEOIP.metadb"), "");
  EXPECT_EQ(verify(rig, "GEOIP.metadb"), (GeoFileCheck{"GEOIP.metadb", GeoFileStatus::corrupted, 0, QString("文件大小为 0")}));
  EXPECT_TRUE(log().contains("GEOIP.metadb 文件大小为 0，已损坏"));
}

TEST(GeoVerify, WithClientTheEntryDecidesAndAWrongSizeIsNeverHashed) {
  GeoRig rig;
  rig.useClient();
  rig.client->manage("assets/data/GEOIP.metadb", "geoip-bundled");
  // The 13 is the size found on disk. It equals that of the managed content, so the first mismatch
  // below can come from the hash alone.
  const auto stale = GeoFileCheck{"GEOIP.metadb", GeoFileStatus::corrupted, 13, QString("资源版本不一致")};

  writeFile(rig.file("GEOIP.metadb"), "geoip-bundled");
  EXPECT_EQ(verify(rig, "GEOIP.metadb"), (GeoFileCheck{"GEOIP.metadb", GeoFileStatus::ok, 13, {}}));
  EXPECT_EQ(rig.opensOf("GEOIP.metadb"), 1);

  writeFile(rig.file("GEOIP.metadb"), "geoip-bundleX");  // same size, other content
  EXPECT_EQ(verify(rig, "GEOIP.metadb"), stale);
  EXPECT_EQ(rig.opensOf("GEOIP.metadb"), 2);
  EXPECT_TRUE(log().contains("GEOIP.metadb 与当前资源版本不一致"));

  writeFile(rig.file("GEOIP.metadb"), "geoip-bundled+");  // one byte more
  EXPECT_EQ(verify(rig, "GEOIP.metadb").status, GeoFileStatus::corrupted);
  EXPECT_EQ(rig.opensOf("GEOIP.metadb"), 2);  // not hashed

  // An asset the client does not manage falls back to the size rule.
  writeFile(rig.file("ASN.mmdb"), "whatever");
  EXPECT_EQ(verify(rig, "ASN.mmdb").status, GeoFileStatus::ok);
}

TEST(GeoVerify, AClientWithoutItsManifestGivesCorruptedWithTheStateError) {
  GeoRig rig;
  rig.useClient();
  // Checking against the client now fails with a state error. verifyFile turns that into a
  // corrupted result with the error text and no size, so the caller gets an answer instead of an
  // exception.
  rig.client->ready = false;
  writeFile(rig.file("ASN.mmdb"), "x");
  const QString text = "AssetUpdateClient.initialize must be called first";
  EXPECT_EQ(verify(rig, "ASN.mmdb"), (GeoFileCheck{"ASN.mmdb", GeoFileStatus::corrupted, {}, text}));
  EXPECT_TRUE(log().contains("验证 ASN.mmdb 时发生错误: " + text));
}

TEST(GeoInit, AnEmptyHomeGetsBothFilesAndTheGeositeDirectory) {
  GeoRig rig;
  fs::remove_all(rig.home.path());
  const auto result = init(rig);
  EXPECT_TRUE(result.success) << result.toString().toStdString();
  EXPECT_EQ(readFile(rig.file("GEOIP.metadb")), "geoip-bundled");
  EXPECT_EQ(readFile(rig.file("ASN.mmdb")), "asn-bundled!");
  EXPECT_TRUE(fs::is_directory(rig.home / "geosite"));
  EXPECT_FALSE(fs::exists(rig.file("GEOIP.metadb.tmp")));
  const QString l = log();
  // Both absent files are copied and then verified again, hence 2/2 repaired followed by 2 valid
  // and 0 to repair. contains() checks presence, not the order of the lines.
  for (const char* line : {"创建目录: ", "需要修复 2 个文件: GEOIP.metadb, ASN.mmdb", "GEOIP.metadb 复制成功 (13 bytes)",
                           "修复完成: 2/2 个文件已修复", "重新验证修复后的文件...", "验证完成: 2 有效, 0 需修复",
                           "创建 geosite 目录", "Geo 文件初始化成功, 耗时: "})
    EXPECT_TRUE(l.contains(line)) << line;
  EXPECT_FALSE(l.contains("已删除旧文件"));  // a missing file is copied without a delete
}

TEST(GeoInit, CopyWritesTheTemporaryFlushesRenamesThenFlushesTheDirectory) {
  GeoRig rig;
  ASSERT_EQ(copy(rig, "ASN.mmdb"), std::nullopt);
  // The first fsync puts the content on disk before rename gives it the real name, so a crash
  // should not leave that name on a half-written file. The last three calls open the home
  // directory and flush it, which makes the rename itself durable.
  EXPECT_EQ(rig.files.callSequence(), "open write fsync close rename open fsync close");
  const auto records = rig.files.records();
  EXPECT_EQ(records[0].path, rig.file("ASN.mmdb.tmp"));
  EXPECT_EQ(records[5].path, rig.home.path());
}

TEST(GeoInit, AnEmptyFileIsDeletedAndCopiedAgain) {
  GeoRig rig;
  writeFile(rig.file("GEOIP.metadb"), "");
  // Differs from the bundle's content but passes the size rule without a client, so it must come
  // through untouched.
  writeFile(rig.file("ASN.mmdb"), "present");
  EXPECT_TRUE(init(rig).success);
  EXPECT_EQ(readFile(rig.file("GEOIP.metadb")), "geoip-bundled");
  EXPECT_EQ(readFile(rig.file("ASN.mmdb")), "present");
  EXPECT_TRUE(log().contains("已删除旧文件: GEOIP.metadb"));
}

TEST(GeoInit, AStaleFileIsRepairedAndChecksOut) {
  GeoRig rig;
  rig.useClient();
  rig.client->manage("assets/data/GEOIP.metadb", "geoip-bundled");
  writeFile(rig.file("GEOIP.metadb"), "geoip-bundleX");
  writeFile(rig.file("ASN.mmdb"), "present");
  EXPECT_TRUE(init(rig).success);
  EXPECT_EQ(readFile(rig.file("GEOIP.metadb")), "geoip-bundled");
}

TEST(GeoInit, AFileThatStaysBadAddsItsLineOnce) {
  GeoRig rig;
  rig.useClient();
  // The entry describes content the bundle does not have, so the copy succeeds but the
  // verification after it still reports a mismatch.
  rig.client->manage("assets/data/GEOIP.metadb", "not what the bundle holds");
  writeFile(rig.file("ASN.mmdb"), "present");
  const auto result = init(rig);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.errors, QStringList{"GEOIP.metadb: corrupted - 资源版本不一致"});
  EXPECT_TRUE(log().contains("错误: GEOIP.metadb: corrupted - 资源版本不一致"));
  EXPECT_TRUE(log().contains("Geo 文件初始化失败"));
}

TEST(GeoInit, ACopyErrorIsForgottenOnceTheFileChecksOut) {
  GeoRig rig;
  rig.useClient();
  rig.client->manage("assets/data/GEOIP.metadb", "geoip-bundled");
  // The client rejects its first check and accepts later ones. With the delete and the rename both
  // failing, the copy reports an error, yet the old file is accepted afterwards and the error is
  // dropped.
  rig.client->answers = [](int check) { return check > 1; };
  writeFile(rig.file("GEOIP.metadb"), "geoip-bundleX");
  writeFile(rig.file("ASN.mmdb"), "present");
  rig.files.failAt(FileCall::unlink, EIO);  // the old file stays for the second check
  rig.files.failAt(FileCall::rename, EIO);
  const auto result = init(rig);
  EXPECT_TRUE(result.success);
  EXPECT_TRUE(result.errors.isEmpty());
  EXPECT_TRUE(log().contains("复制 GEOIP.metadb 失败: "));
}

TEST(GeoInit, ForcedRepairCopiesValidFilesWithoutDeleting) {
  GeoRig rig;
  writeFile(rig.file("GEOIP.metadb"), "valid");
  writeFile(rig.file("ASN.mmdb"), "valid");
  EXPECT_TRUE(init(rig, true).success);
  // Two renames and no unlink: rename replaces the old file in one step, so a valid file is not
  // absent while it is being repaired.
  EXPECT_EQ(rig.files.count(FileCall::rename), 2);
  EXPECT_EQ(rig.files.count(FileCall::unlink), 0);
  EXPECT_EQ(readFile(rig.file("ASN.mmdb")), "asn-bundled!");
  EXPECT_TRUE(log().contains("强制修复模式，重新复制所有文件..."));
  EXPECT_FALSE(log().contains("开始验证"));
}

TEST(GeoCopyFaults, AWriteThatStopsShortLeavesTheOldFileAndNoTemporary) {
  GeoRig rig;
  writeFile(rig.file("GEOIP.metadb"), "old");
  // Each write accepts 0 bytes, so the copy has to give up instead of retrying forever. It returns
  // the incomplete-write message itself, without the general copy-failure prefix.
  rig.files.limitWriteSize(0);
  const QString text = "GEOIP.metadb 写入不完整: 期望 13 bytes, 实际 0 bytes";
  EXPECT_EQ(copy(rig, "GEOIP.metadb"), text);
  EXPECT_EQ(readFile(rig.file("GEOIP.metadb")), "old");
  EXPECT_FALSE(fs::exists(rig.file("GEOIP.metadb.tmp")));
  EXPECT_EQ(rig.files.count(FileCall::rename), 0);
  EXPECT_TRUE(log().contains(text));
}

TEST(GeoCopyFaults, ShortWritesThatProgressStillCompleteTheCopy) {
  GeoRig rig;
  // 13 bytes at 3 per call take five writes (3+3+3+3+1), each continuing where the last one
  // stopped.
  rig.files.limitWriteSize(3);
  EXPECT_EQ(copy(rig, "GEOIP.metadb"), std::nullopt);
  EXPECT_EQ(readFile(rig.file("GEOIP.metadb")), "geoip-bundled");
}

TEST(GeoCopyFaults, EachFailingStepGivesTheCopyErrorAndKeepsTheOldFile) {
  struct Case {
    const char* what;
    std::function<void(GeoRig&)> arrange;
  };
  // The cases stop the copy at different points: reading the asset, making the directory, writing
  // (room for 4 of 12 bytes), flushing and renaming. The content reaches the real name by a
  // successful rename, so the old file has to survive them all.
  const Case cases[] = {
      {"rename", [](GeoRig& r) { r.files.failAt(FileCall::rename, EIO); }},
      {"fsync", [](GeoRig& r) { r.files.failAt(FileCall::fsync, EIO); }},
      {"full disk", [](GeoRig& r) { r.files.setDiskSpace(4); }},
      {"mkdir", [](GeoRig& r) { r.failMkdir = [](const fs::path&) { return true; }; }},
      {"asset", [](GeoRig& r) { fs::remove(r.assets / "assets/data/ASN.mmdb"); }},
  };
  for (const auto& c : cases) {
    GeoRig rig;
    writeFile(rig.file("ASN.mmdb"), "old");
    c.arrange(rig);
    const auto error = copy(rig, "ASN.mmdb");
    ASSERT_TRUE(error) << c.what;
    EXPECT_TRUE(error->startsWith("复制 ASN.mmdb 失败: ")) << c.what << " " << error->toStdString();
    EXPECT_EQ(readFile(rig.file("ASN.mmdb")), "old") << c.what;
    EXPECT_FALSE(fs::exists(rig.file("ASN.mmdb.tmp"))) << c.what;
  }
}

TEST(GeoCopyFaults, AFailedCleanupIsLogged) {
  GeoRig rig;
  rig.files.failAt(FileCall::rename, EIO);
  // The failed rename leaves a temporary to clean up, and that removal fails too. The cleanup
  // problem is logged, while the caller still gets the copy error.
  rig.files.failAt(FileCall::unlink, EACCES);
  EXPECT_TRUE(copy(rig, "ASN.mmdb"));
  EXPECT_TRUE(log().contains("清理临时文件失败: "));
}

TEST(GeoCopyFaults, AFailedDeleteIsLoggedAndTheRepairGoesOn) {
  GeoRig rig;
  writeFile(rig.file("GEOIP.metadb"), "");
  writeFile(rig.file("ASN.mmdb"), "present");
  // The delete is not essential: the later rename replaces the old file anyway.
  rig.files.failAt(FileCall::unlink, EIO);
  EXPECT_TRUE(init(rig).success);
  EXPECT_TRUE(log().contains("删除旧文件失败: GEOIP.metadb - "));
  EXPECT_EQ(readFile(rig.file("GEOIP.metadb")), "geoip-bundled");
}

TEST(GeoInitData, AGeositeDirectoryThatCannotBeMadeFailsWithTheDiagnosticsLogged) {
  GeoRig rig;
  // Fails the geosite directory alone. Both files are already copied by then, so the diagnostics
  // below list GEOIP.metadb with 13 B.
  rig.failMkdir = [](const fs::path& p) { return p.filename() == "geosite"; };
  const auto result = waitOrThrow(initGeoData(rig.manager(), [&] { return rig.dir(); }));
  EXPECT_FALSE(result.success);
  ASSERT_EQ(result.errors.size(), 1);
  EXPECT_TRUE(result.errors[0].startsWith("严重错误: Cannot create")) << result.errors[0].toStdString();
  EXPECT_EQ(result.duration.count(), 0);
  const QString l = log();
  EXPECT_TRUE(l.contains("Geo 初始化发生严重错误: "));
  EXPECT_TRUE(l.contains("诊断报告:\n[GEO] 诊断报告 time="));
  EXPECT_TRUE(l.contains("[GEO] ✓ GEOIP.metadb (13 B)"));
  EXPECT_FALSE(l.contains("Geo 数据文件初始化完成"));
}

TEST(GeoInitData, DiagnosticsFailingTooIsAWarning) {
  GeoRig rig;
  rig.failMkdir = [](const fs::path& p) { return p.filename() == "geosite"; };
  // The report counts the bundled rule sets, which needs the manifest, so building it throws as
  // well. initGeoData still returns the failed result instead of letting the second error out.
  rig.bundle->manifestBroken = true;
  const auto result = waitOrThrow(initGeoData(rig.manager(), [&] { return rig.dir(); }));
  EXPECT_FALSE(result.success);
  EXPECT_TRUE(log().contains("获取诊断信息也失败: manifest unreadable"));
}

TEST(GeoInitData, ProblemsAreLoggedAndTheResultReturned) {
  GeoRig rig;
  fs::remove(rig.assets / "assets/data/ASN.mmdb");
  const auto result = waitOrThrow(initGeoData(rig.manager(), [&] { return rig.dir(); }));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.errors.last(), "ASN.mmdb: missing");
  const QString l = log();
  EXPECT_TRUE(l.contains("开始初始化 Geo 数据文件"));
  EXPECT_TRUE(l.contains("Geo 文件初始化存在问题: "));
  // Logged even when the result holds problems, unlike after the critical error tested above.
  EXPECT_TRUE(l.contains("Geo 数据文件初始化完成"));
}

TEST(GeoRuleSets, BundleNamesAreComputedOnce) {
  GeoRig rig;
  auto& m = rig.manager();
  // The names come from the .mrs keys under geosite, in small letters: CN.mrs gives cn, and
  // readme.txt is left out.
  EXPECT_EQ(m.assetGeositeRuleSets(), (std::set<std::string>{"cn", "google"}));
  const int loads = rig.bundle->loads;
  EXPECT_EQ(m.assetGeositeRuleSets(), (std::set<std::string>{"cn", "google"}));
  EXPECT_EQ(rig.bundle->loads, loads);
}

TEST(GeoRuleSets, AnUnloadableManifestThrowsAndCachesNothing) {
  GeoRig rig;
  rig.bundle->manifestBroken = true;
  EXPECT_THROW(rig.manager().assetGeositeRuleSets(), std::runtime_error);
  rig.bundle->manifestBroken = false;
  // Had the failure been kept as an empty set, this would find 0 names; two show that the manifest
  // is loaded again.
  EXPECT_EQ(rig.manager().assetGeositeRuleSets().size(), 2u);
}

TEST(GeoRuleSets, LocalSetsComeFromPlainFilesOnly) {
  GeoRig rig;
  // There is no geosite directory yet, which counts as no rule sets rather than an error.
  EXPECT_TRUE(waitOrThrow(rig.manager().localGeositeRuleSets(rig.dir())).empty());
  writeFile(rig.home / "geosite/CN.mrs", "x");
  // Just the final .mrs is cut, so the inner dot stays in ads.list.
  writeFile(rig.home / "geosite/ads.list.mrs", "x");
  // Carries the right ending but is a directory, so it yields no name.
  fs::create_directories(rig.home / "geosite/nested.mrs");
  EXPECT_EQ(waitOrThrow(rig.manager().localGeositeRuleSets(rig.dir())), (std::set<std::string>{"cn", "ads.list"}));
}

TEST(GeoDiagnostics, TheReportListsFourFilesAndBothCounts) {
  GeoRig rig;
  rig.now = localTime(345678);
  writeFile(rig.file("GEOIP.metadb"), std::string(2048, 'x'));
  writeFile(rig.file("GEOSITE.dat"), "");
  const QString report = waitOrThrow(rig.manager().diagnostics(rig.dir()));
  const QStringList lines = report.split('\n');
  // One header, four files and two counts make seven; the report ends with a newline, so split()
  // adds an empty eighth.
  ASSERT_EQ(lines.size(), 8) << report.toStdString();
  EXPECT_TRUE(lines[0].startsWith("[GEO] 诊断报告 time=2025-03-01 09:30:12.345678 dir="));
  EXPECT_TRUE(lines[0].endsWith(" platform=Desktop"));
  EXPECT_EQ(lines[1], "[GEO] ✓ GEOIP.metadb (2.0 KB)");
  EXPECT_EQ(lines[2], "[GEO] ✗ ASN.mmdb: 文件缺失");
  EXPECT_EQ(lines[3], "[GEO] ✗ GEOIP.dat: 文件缺失");
  EXPECT_EQ(lines[4], "[GEO] ✗ GEOSITE.dat: 文件损坏 (0 B) - 文件大小为 0");
  EXPECT_EQ(lines[5], "[GEO] bundled geosite 规则集: 2 个");
  EXPECT_EQ(lines[6], "[GEO] 本地 geosite 规则集: 0 个");
  EXPECT_EQ(lines[7], "");
}

TEST(GeoDataPreparer, TheHomeDirectoryIsAskedEachTimeAndItsFailurePassesToTheCaller) {
  GeoRig rig;
  TempDir second("home2");
  std::vector<QString> homes{rig.dir(), QString::fromStdString(second.str())};
  int asked = 0;
  // The rig keeps ownership of the manager, so the shared pointer gets a deleter that does
  // nothing.
  GeoDataFiles preparer(std::shared_ptr<GeoFileManager>(&rig.manager(), [](GeoFileManager*) {}), [&] {
    // The first two calls hand out the two homes. The third throws without advancing asked, so any
    // later call would throw too.
    if (asked == 2) throw std::runtime_error("no home");
    return homes[asked++];
  });
  EXPECT_TRUE(waitOrThrow(preparer.initGeoData()).success);
  EXPECT_TRUE(waitOrThrow(preparer.initGeoData()).success);
  EXPECT_EQ(readFile(second / "ASN.mmdb"), "asn-bundled!");
  shell::viewerLogBuffer().clear();
  EXPECT_THROW(waitOrThrow(preparer.initGeoData()), std::runtime_error);
  // The callback fails before initialisation starts, so not even its opening log line appears.
  EXPECT_FALSE(log().contains("开始初始化 Geo 数据文件"));
  // The core controller's forced repair goes straight to the directory it names.
  writeFile(second / "ASN.mmdb", "kept until forced");
  // Succeeds although the callback would still throw, since the directory is passed in directly.
  // Without the forced flag the file would pass the size rule and be kept.
  EXPECT_TRUE(waitOrThrow(preparer.initialize(QString::fromStdString(second.str()), true)).success);
  EXPECT_EQ(readFile(second / "ASN.mmdb"), "asn-bundled!");
}

}  // namespace
}  // namespace qirvo::network::test
