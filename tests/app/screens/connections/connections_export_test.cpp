/*
 * Tests the export of connections from the finished JSON text and file names to the choices a user
 * makes. Most tests open a page on a ConnectionsRig, start exportTask() under a probe, let the rig
 * settle until the action sheet is asked for, and then answer it through sheetAnswer. The task
 * stays suspended until that answer, so results are read after a second settle. The last test
 * covers the file write on its own.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/network/system_proxy/shell_proxy_export.h"
#include "app/platform/durable_file.h"
#include "app/screens/connections/export_actions.h"
#include "app/ui/files/file_picker.h"
#include "tests/app/screens/connections/connections_rig.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"

namespace qirvo::screens::test {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionsExport, TheDocumentHasTheTabsRowsAndTotalsOnlyForActive) {
  // The start has one digit of fraction here and three in the export, so the time is parsed and
  // written anew and not copied through.
  ConnectionInfo c = ConnectionInfo::fromJson(connectionJson("x", 3, 4, "2026-01-05T08:09:10.5Z"));
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'767'600'550'123, Qt::UTC);
  const std::string active = connectionsExportText({c}, ExportTotals{10, 20}, at);
  const std::string requests = connectionsExportText({c}, std::nullopt, at);
  // The whole text is compared, which pins the order of the keys, the two-space indent, the null
  // for a missing DNS mode, the empty lists and strings, and the lack of a final newline.
  EXPECT_EQ(requests,
            "{\n"
            "  \"exportedAt\": \"2026-01-05T08:09:10.123Z\",\n"
            "  \"type\": \"requests\",\n"
            "  \"connections\": [\n"
            "    {\n"
            "      \"id\": \"x\",\n"
            "      \"upload\": 3,\n"
            "      \"download\": 4,\n"
            "      \"start\": \"2026-01-05T08:09:10.500Z\",\n"
            "      \"metadata\": {\n"
            "        \"uid\": 0,\n"
            "        \"network\": \"tcp\",\n"
            "        \"sourceIP\": \"\",\n"
            "        \"sourcePort\": \"\",\n"
            "        \"destinationIP\": \"\",\n"
            "        \"destinationPort\": \"443\",\n"
            "        \"host\": \"h.test\",\n"
            "        \"dnsMode\": null,\n"
            "        \"process\": \"\",\n"
            "        \"processPath\": \"\",\n"
            "        \"remoteDestination\": \"\",\n"
            "        \"sourceGeoIP\": [],\n"
            "        \"destinationGeoIP\": [],\n"
            "        \"destinationIPASN\": \"\",\n"
            "        \"sourceIPASN\": \"\",\n"
            "        \"specialRules\": \"\",\n"
            "        \"specialProxy\": \"\"\n"
            "      },\n"
            "      \"chains\": [],\n"
            "      \"rule\": \"MATCH\",\n"
            "      \"rulePayload\": \"\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_NE(active.find("\"type\": \"active\""), std::string::npos);
  // The totals follow the connections as the last two keys. The requests text above ends without
  // them because it was given no totals.
  EXPECT_NE(active.find("  \"uploadTotal\": 10,\n  \"downloadTotal\": 20\n}"), std::string::npos);

  EXPECT_EQ(connectionsExportFileName(true, QDateTime::fromSecsSinceEpoch(1'767'600'550, Qt::UTC)),
            "qirvo_connections_active_20260105_080910.json");
  // 13:05:07 at one hour ahead of UTC is 12:05:07 in the name.
  EXPECT_EQ(logsExportFileName(QDateTime(QDate(2026, 12, 19), QTime(13, 5, 7), Qt::OffsetFromUTC, 3600)),
            "qirvo_logs_20261219_120507.log") << "from UTC";
  // Month and day keep two digits while the year 999 keeps three, giving "9990102".
  EXPECT_EQ(connectionsExportFileName(false, QDateTime(QDate(999, 1, 2), QTime(3, 4, 5), Qt::UTC)),
            "qirvo_connections_requests_9990102_030405.json") << "the year unpadded";
}

TEST(ConnectionsExport, ActiveWithASearchCopiesEveryMatchNewestFirstWhateverTheSort) {
  ConnectionsRig r;
  std::vector<Json> rows;
  // 150 connections one second apart, so c149 is the newest and they fill more than one page of
  // 100. The 75 odd ones have the host "odd.test". Upload falls as i grows, so an order by traffic
  // is the reverse of the order by start.
  for (int i = 0; i < 150; ++i) {
    char start[32];
    std::snprintf(start, sizeof start, "2024-01-01T00:%02d:%02dZ", i / 60, i % 60);
    rows.push_back(connectionJson("c" + std::to_string(i), 1000 - i, 0, start, i % 2 ? "odd.test" : "even.test"));
  }
  r.reply = snapshotText(rows, 1, 2);
  r.open();
  r.page->setSortType(1);  // by traffic: the oldest would come first
  r.page->setQuery("ODD");
  auto done = qirvo::test::startProbe(r.page->exportTask());
  r.settle();
  ASSERT_EQ(r.sheets.size(), 1u);
  EXPECT_EQ(r.sheets[0].props.value("entries").toStringList(),
            (QStringList{"Copy connections", "Share", "Export file"}));
  EXPECT_TRUE(r.sheets[0].options.forceBottomSheet);
  // The answer is the index of the entry: 0 is "Copy connections".
  r.sheetAnswer.complete(QVariant(0));
  r.settle();
  ASSERT_TRUE(done.done());
  ASSERT_EQ(r.clipboard->texts.size(), 1);
  const Json doc = Json::parse(r.clipboard->texts[0].toStdString());
  ASSERT_EQ(doc["connections"].size(), 75u) << "every match, not only the shown page";
  // Newest first in spite of the traffic sort, under which c1 would lead the odd ones.
  EXPECT_EQ(doc["connections"][0]["id"], "c149");
  EXPECT_EQ(doc["uploadTotal"], 1);
  EXPECT_EQ(r.overlay.texts(), (std::vector<QString>{"Copy success"}));
}

TEST(ConnectionsExport, AnEmptyTabShowsItsMessageAndNoSheet) {
  ConnectionsRig r;
  r.reply = snapshotText({});
  r.open();
  auto active = qirvo::test::startProbe(r.page->exportTask());
  // The tab changes between the two exports, so each has to give the message of the tab it was
  // started on. Neither waits for an answer, since no sheet opens.
  r.page->setTabIndex(1);
  auto requests = qirvo::test::startProbe(r.page->exportTask());
  r.settle();
  EXPECT_TRUE(r.sheets.empty());
  EXPECT_EQ(r.overlay.texts(), (std::vector<QString>{"No connections", "No requests"}));
}

TEST(ConnectionsExport, SaveAsksAtTheDownloadsFolderAndTellsOnlyOfASave) {
  for (const bool cancelled : {true, false}) {
    ConnectionsRig r;
    r.reply = snapshotText({connectionJson("a")});
    r.open();
    // An empty optional is a cancelled file dialog. Each case has a rig of its own, so no message
    // from one can reach the other.
    r.picker->path = cancelled ? std::nullopt : std::optional<QString>("/tmp/picked.json");
    auto done = qirvo::test::startProbe(r.page->exportTask());
    r.settle();
    // Index 2 is "Export file".
    r.sheetAnswer.complete(QVariant(2));
    r.settle();
    ASSERT_EQ(r.picker->requests.size(), 1u);
    EXPECT_TRUE(r.picker->requests[0].suggestedName.startsWith("qirvo_connections_active_"));
    EXPECT_TRUE(r.picker->requests[0].title.isEmpty());
    EXPECT_EQ(r.picker->requests[0].initialDirectory, "") << "no paths: no initial folder";
    // A cancelled dialog ends in silence, with neither a success nor an error message.
    EXPECT_EQ(r.overlay.texts(), cancelled ? std::vector<QString>{} : std::vector<QString>{"Export Success"});
  }
}

TEST(ConnectionsExport, ADismissedSheetDoesNothing) {
  ConnectionsRig r;
  r.reply = snapshotText({connectionJson("a")});
  r.open();
  auto done = qirvo::test::startProbe(r.page->exportTask());
  r.settle();
  // An empty answer is a dismissed sheet. The task still has to finish, or it would stay suspended
  // with its page.
  r.sheetAnswer.complete(std::nullopt);
  r.settle();
  EXPECT_TRUE(done.done());
  EXPECT_TRUE(r.clipboard->texts.isEmpty());
  EXPECT_TRUE(r.overlay.texts().empty());
}

TEST(PickedFile, ReplacesTheFileWithExactlyTheBytes) {
  qirvo::test::TempDir dir;
  const QString path = QString::fromStdString((dir.path() / "out.json").string());
  QFile old(path);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  // The old content is longer than the new one, so a write that did not shorten the file would
  // leave a tail behind the new bytes.
  old.write("an older and much longer content than the new one");
  old.close();
  ui::writePickedFile(path, QByteArray("{\"é\": 1}"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("{\"é\": 1}"));
  // A write that cannot happen leaves no part of it behind.
  EXPECT_THROW(ui::writePickedFile(path + "/nested", QByteArray("x")), platform::FileError);
  // The second write went to a path below a regular file, which cannot exist as a folder. The
  // first file is still the one entry listed, under its own name.
  EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files), QStringList{"out.json"});
}

}  // namespace
}  // namespace qirvo::screens::test
