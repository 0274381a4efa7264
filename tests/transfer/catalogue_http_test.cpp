// The catalogue's downloads against the real velmorant-server serving a catalogue folder,
// and against servers that fail, stall, redirect or answer too much; the catalogue maker;
// the command line's catalogue command.
#include <httplib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "library/catalogue.h"
#include "platform/message_sink.h"
#include "song/song_data.h"
#include "tests/transfer/catalogue_fixture.h"
#include "tests/transfer/server_process.h"
#include "tests/transfer/test_http_server.h"
#include "transfer/internet.h"

namespace vmp {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Copies the bytes into a std::string so buffers can be compared with EXPECT_EQ and searched with
// find; Shift-JIS and binary payloads are kept byte for byte.
std::string Text(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Each test gets a fresh storage folder, a catalogue folder filled by MakeFixtureCatalogue, and a
// server process started on that catalogue.
class CatalogueServer : public ::testing::Test {
 protected:
  // Members are built in declaration order, so storage_ and catalogue_ exist before server_ reads
  // their paths; declaring server_ above them would hand it paths of folders not yet constructed.
  CatalogueServer()
      : server_(storage_.Path(), {"--catalogue", test::MakeFixtureCatalogue(catalogue_.Path()), "--quiet"}) {}
  test::TempFolder storage_, catalogue_;
  test::ServerProcess server_;
};

TEST_F(CatalogueServer, ListRowsAndSongsComeFromTheCatalogueFolder) {
  ASSERT_TRUE(server_.Running());
  ScopedRecordingSink sink;
  CInternet internet;
  // Fetch returns false on failure; Detail() is streamed only when the assertion fails, to show
  // why the list could not be fetched.
  ASSERT_TRUE(internet.Fetch(CatalogueListAddress(server_.Url()))) << internet.Detail();
  const CCatalogueList list(internet.Data(), "list");
  std::vector<std::string> titles;
  // An empty filter gives every row; prefixing the row number checks order and numbering at once,
  // and the jump from 1 to 3 shows row is the list's own number, not a running count of the
  // entries returned.
  for (const CatalogueEntry& e : list.Entries({})) titles.push_back(std::to_string(e.row) + SjisToUtf8(e.title));
  EXPECT_EQ(titles, (std::vector<std::string>{"0ふるさと", "1春が来た", "3荒城の月", "4さくらさくら", "5月の砂漠"}));
  // Store pages are given the server's address.
  EXPECT_EQ(list.StoreAddress(1), server_.Url() + "/store/2.html");

  // A name with a blank, '&' and '=' reaches the server whole, percent-encoded.
  ASSERT_EQ(list.FileName(1), "haru ga&kita=1.mwd");
  // The downloaded bytes are compared with the bundled source file, so any change made in serving
  // or transfer shows up here.
  ASSERT_TRUE(internet.Fetch(CatalogueSongAddress(server_.Url(), list.FileName(1)))) << internet.Detail();
  EXPECT_EQ(Text(internet.Data()), Text(test::ReadBytes(test::SourcePath("data/Library/haru_ga_kita.mwd"))));
  // The download is also parsed as a song, to check that it reads back fully and that its header
  // title is the expected one.
  const CSongData song(internet.Data());
  EXPECT_EQ(song.ReadResult(), SongReadResult::Read);
  EXPECT_EQ(SjisToUtf8(FieldText(song.header.title)), "春が来た");

  // The store page, and nothing outside the catalogue's names.
  ASSERT_TRUE(internet.Fetch(list.StoreAddress(1)));
  // The store page is told apart from others by the marker text it carries.
  EXPECT_NE(Text(internet.Data()).find("store 2"), std::string::npos);
  // Cases: a name not in the catalogue, a path climbing out of the songs folder, a prefix of a
  // real name, the real name sent unencoded so the server splits it at '&' and '=', an encoded
  // slash in a store path, and a store page with no matching row.
  const std::string refused[] = {
      CatalogueSongAddress(server_.Url(), "missing.mwd"),
      CatalogueSongAddress(server_.Url(), "../music_list.csv"),
      CatalogueSongAddress(server_.Url(), "haru ga"),
      server_.Url() + "/music/music_get_file.php?fn=haru ga&kita=1.mwd",  // the name unencoded
      server_.Url() + "/store/..%2Fmusic_list.csv",
      server_.Url() + "/store/7.html",
  };
  // Every refusal must look the same to the caller: kCannotOpen, the address followed by the fixed
  // failure text, and no bytes kept.
  for (const std::string& address : refused) {
    EXPECT_FALSE(internet.Fetch(address)) << address;
    EXPECT_EQ(internet.Result(), FetchResult::kCannotOpen) << address;
    EXPECT_EQ(internet.Message(), address + "読み込みに失敗しました。");
    EXPECT_EQ(internet.ByteCount(), 0);
  }
  // None of these failures reaches the sink; kCannotOpen is reported only through Message(),
  // unlike kTooLarge in the next test.
  EXPECT_TRUE(sink->Texts().empty());
}

// Answers GET /x with what the handler makes.
class OneRouteServer {
 public:
  // The handler is registered before Start, so it is in place before the server can take any
  // request.
  explicit OneRouteServer(httplib::Server::Handler handler) {
    server_.http.Get("/x", std::move(handler));
    server_.Start();
  }
  // Appends the only route, so callers always reach the handler.
  std::string Url() const { return server_.Url() + "/x"; }

 private:
  test::TestHttpServer server_;
};

// The body is captured by value, so the handler stays valid after the argument string is gone.
httplib::Server::Handler Fixed(int status, std::string body) {
  return [status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/octet-stream");
  };
}

// A body of `size` bytes sent in pieces without a length (chunked).
httplib::Server::Handler Chunked(size_t size) {
  // httplib calls the provider with the running offset; each call writes up to 4096 bytes of 'c'
  // until the offset reaches size. For 100000 bytes that is 24 full pieces (98304 bytes), one of
  // 1696, then done().
  return [size](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [size](size_t offset, httplib::DataSink& sink) {
      if (offset >= size) {
        sink.done();
        return true;
      }
      const std::string piece(std::min<size_t>(4096, size - offset), 'c');
      // A failed write returns false, which ends the provider and the reply.
      return sink.write(piece.data(), piece.size());
    });
  };
}

// The capacity is 262144 bytes: a reply of exactly that size is already too large, so at most
// 262143 bytes are kept, whether the length is announced in advance or only found while reading
// chunks.
TEST(Internet, RepliesUpToTheCapacityAreKeptAndOthersRefused) {
  const std::string readError = "インターネット読み込みエラー";
  const struct {
    const char* what;
    httplib::Server::Handler handler;
    FetchResult result;
    int bytes;
    std::vector<std::string> shown;
  } cases[] = {
      {"one byte below the capacity", Fixed(200, std::string(262143, 'a')), FetchResult::kOk, 262143, {}},
      {"exactly the capacity (announced)", Fixed(200, std::string(262144, 'a')), FetchResult::kTooLarge, 0, {readError}},
      {"far beyond it (announced)", Fixed(200, std::string(1 << 20, 'a')), FetchResult::kTooLarge, 0, {readError}},
      {"beyond it, unannounced", Chunked(300000), FetchResult::kTooLarge, 0, {readError}},
      {"below it, unannounced", Chunked(100000), FetchResult::kOk, 100000, {}},
      {"an empty reply", Fixed(200, ""), FetchResult::kOk, 0, {}},
      {"not found", Fixed(404, "missing"), FetchResult::kCannotOpen, 0, {}},
      {"server error", Fixed(500, std::string(300000, 'e')), FetchResult::kCannotOpen, 0, {}},
      {"a redirect is not followed", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/y"); },
       FetchResult::kCannotOpen, 0, {}},
  };
  // Each case gets its own server, sink and CInternet, so no case's messages or connection state
  // carry into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OneRouteServer server(c.handler);
    ScopedRecordingSink sink;
    CInternet internet;
    // The returned bool must match Result(): true only for kOk.
    EXPECT_EQ(internet.Fetch(server.Url()), c.result == FetchResult::kOk);
    EXPECT_EQ(internet.Result(), c.result);
    // A failed fetch keeps no bytes, not even the 300000-byte body of the 500 reply, and Data()
    // agrees with ByteCount().
    EXPECT_EQ(internet.ByteCount(), c.bytes);
    EXPECT_EQ(static_cast<int>(internet.Data().size()), c.bytes);
    // Only kTooLarge reports through the sink; a page that cannot be opened leaves the sink empty.
    EXPECT_EQ(sink->Texts(), c.shown);
    if (c.result == FetchResult::kTooLarge) {
      EXPECT_EQ(internet.Message(), readError);
    } else if (c.result == FetchResult::kCannotOpen) {
      EXPECT_EQ(internet.Message(), server.Url() + "読み込みに失敗しました。");
    }
  }
}

TEST(Internet, UnreachableSilentAndCancelledFetchesEndWithinTheirTimeOuts) {
  test::SilentListener silent;
  const std::string closed = test::ClosedUrl();
  // Short timeouts: the 3000 ms bound below leaves room above the 1000 ms connect plus 300 ms
  // receive.
  InternetTimeouts timeouts;
  timeouts.connect = milliseconds(1000);
  timeouts.receive = milliseconds(300);
  // A closed port, a listener that never answers, and the file and ftp schemes must all end as
  // kCannotOpen with the same message form.
  for (const std::string& address : {closed, silent.Url(), std::string("file:///etc/passwd"),
                                     std::string("ftp://127.0.0.1/x")}) {
    CInternet internet;
    const auto start = Clock::now();
    EXPECT_FALSE(internet.Fetch(address, timeouts)) << address;
    EXPECT_LT(Clock::now() - start, milliseconds(3000)) << address;
    EXPECT_EQ(internet.Result(), FetchResult::kCannotOpen) << address;
    EXPECT_EQ(internet.Message(), address + "読み込みに失敗しました。");
  }
  // Cancelling a fetch that waits on a silent server ends it at once.
  std::atomic<bool> cancel{false};
  CInternet internet;
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    cancel = true;
  });
  const auto start = Clock::now();
  EXPECT_FALSE(internet.Fetch(silent.Url(), {}, {}, &cancel));
  // Joined before the checks, so the thread is finished before cancel goes out of scope.
  canceller.join();
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
  EXPECT_EQ(internet.Result(), FetchResult::kCancelled);
}

TEST(Internet, ProgressCountsTheBytesAndTheServerSettingHasADefault) {
  OneRouteServer server(Fixed(200, std::string(200000, 'p')));
  std::vector<std::pair<int, int64_t>> calls;
  CInternet internet;
  // The callback gets the bytes received so far and the total announced by the server.
  ASSERT_TRUE(internet.Fetch(server.Url(), {}, [&](int received, int64_t expected) {
    calls.emplace_back(received, expected);
  }));
  ASSERT_FALSE(calls.empty());
  // The last call reports the whole 200000-byte body against the 200000 announced.
  EXPECT_EQ(calls.back(), (std::pair<int, int64_t>{200000, 200000}));
  // Counts rise strictly, so no two calls report the same number of bytes.
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);

  test::TempFolder user;
  // With no catalogue.conf in the user folder the setting falls back to the default address.
  EXPECT_EQ(CatalogueServerSetting(user.Path()), "http://127.0.0.1:8080");
  // The file holds a comment line, an https server with a trailing slash, then an ftp line; the
  // result is the https address with the slash removed, so the ftp line does not replace it.
  const std::string conf = "# the song catalogue\nserver = https://songs.example:8443/\nserver = ftp://x\n";
  test::WriteBytes(user.File("catalogue.conf"), {conf.begin(), conf.end()});
  EXPECT_EQ(CatalogueServerSetting(user.Path()), "https://songs.example:8443");
}

TEST(CatalogueMaker, BundledSongsBecomeACatalogueTheCommandLineReads) {
  test::TempFolder storage, made;
  const std::string folder = made.File("catalogue");
  // The maker takes a source folder and a target folder; stderr is merged into out so a failure
  // prints its messages.
  std::string out;
  ASSERT_EQ(test::RunCommand(test::BinaryPath("server/velmorant-server") + " --make-catalogue " +
                                 test::SourcePath("data/Library") + " " + folder + " 2>&1",
                             &out),
            0)
      << out;
  for (const char* file : {"music_list.csv", "songs/furusato.mwd", "store/1.html", "store/index.html"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/" + file)) << file;
  }
  // The first song's store page must carry its title in the title and heading, a link back to the
  // index, the composer line, the buy label, and no script element.
  const std::string page = Text(test::ReadBytes(folder + "/store/1.html"));
  EXPECT_NE(page.find("<title>ふるさと</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>ふるさと</h1>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"index.html\">"), std::string::npos);
  EXPECT_NE(page.find("作曲：文部省唱歌"), std::string::npos);
  EXPECT_NE(page.find("購入する"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);

  test::ServerProcess server(storage.Path(), {"--catalogue", folder, "--quiet"});
  ASSERT_TRUE(server.Running());
  const std::string velmorant = test::BinaryPath("cli/velmorant");
  std::string listed;
  ASSERT_EQ(test::RunCommand(velmorant + " catalogue list --server " + server.Url(), &listed), 0);
  // One row per line, number and title separated by a tab, numbered from 1.
  EXPECT_EQ(listed, "1\tふるさと\n2\t春が来た\n3\t荒城の月\n4\tさくらさくら\n");
  std::string json;
  // --search keeps rows whose title contains the text; --json adds the file name and the full
  // store address.
  ASSERT_EQ(test::RunCommand(velmorant + " catalogue list --search 月 --json --server " + server.Url(), &json), 0);
  EXPECT_EQ(json, "[\n  {\"row\": 3, \"title\": \"荒城の月\", \"file\": \"kojo_no_tsuki.mwd\", \"store\": \"" +
                      server.Url() + "/store/3.html\"}\n]\n");
  const std::string song = made.File("got.mwd");
  // Row 4's download is compared with the bundled sakura.mwd byte for byte.
  ASSERT_EQ(test::RunCommand(velmorant + " catalogue get 4 -o " + song + " --quiet --server " + server.Url() + " 2>/dev/null"), 0);
  EXPECT_EQ(test::ReadBytes(song), test::ReadBytes(test::SourcePath("data/Library/sakura.mwd")));
  // A row the list does not show, and a server that is gone.
  EXPECT_EQ(test::RunCommand(velmorant + " catalogue get 9 -o " + song + " --server " + server.Url() + " 2>/dev/null"), 1);
  std::string failure;
  // Against a closed port, list exits with 1 and prints the connection failure message on stderr,
  // merged into failure.
  EXPECT_EQ(test::RunCommand(velmorant + " catalogue list --server " + test::ClosedUrl() + " 2>&1", &failure), 1);
  EXPECT_NE(failure.find("インターネットの接続に失敗しました。"), std::string::npos) << failure;
}

// A song file with `title` (Shift-JIS bytes) in its header: the bundled song otherwise.
std::vector<uint8_t> SongTitled(const std::string& title) {
  // The bundled song's bytes are the base; only the title field is changed, so the files differ by
  // title alone.
  std::vector<uint8_t> bytes = test::ReadBytes(test::SourcePath("data/Library/furusato.mwd"));
  // The header title field starts at this offset and is 64 bytes long; title must fit in those 64
  // bytes.
  constexpr size_t kTitle = 90112 + 256;
  // The whole field is cleared first, so a short title leaves no bytes of the old one behind it.
  std::fill(bytes.begin() + kTitle, bytes.begin() + kTitle + 64, uint8_t{0});
  std::copy(title.begin(), title.end(), bytes.begin() + kTitle);
  return bytes;
}

TEST(CatalogueMaker, TrickyTitlesAndNamesStillGiveEverySongItsOwnRow) {
  test::TempFolder storage, songs, made;
  const struct {
    const char* file;
    std::string title;  // Shift-JIS
  } sources[] = {
      {"a b.mwd", Utf8ToSjis("カンマ,入り")},               // a name the maker replaces: song1.mwd
      {"song1.mwd", Utf8ToSjis("\"引用\"の題")},            // the name just made: song2.mwd
      {"song2.mwd", Utf8ToSjis("末尾") + "\x82"},          // a lone lead byte before the comma
      {"x.mwd", "a\\\\b\r\nc\x1b[2J"},                       // a backslash pair, line end, escape
      {"z.mwd", Utf8ToSjis("ソ表")},                        // trail bytes that are backslashes
      {"\xe3\x82\xbd.mwd", Utf8ToSjis("＊星")},               // a UTF-8 name: replaced
  };
  // Contents are kept in a set; the size check below proves the six titles give six distinct
  // files, so comparing fetched files later proves each row downloads its own song.
  std::set<std::vector<uint8_t>> expected;
  for (const auto& source : sources) {
    const std::vector<uint8_t> bytes = SongTitled(source.title);
    test::WriteBytes(songs.File(source.file), bytes);
    expected.insert(bytes);
  }
  ASSERT_EQ(expected.size(), std::size(sources));
  const std::string folder = made.File("catalogue");
  std::string out;
  ASSERT_EQ(test::RunCommand(test::BinaryPath("server/velmorant-server") + " --make-catalogue " + songs.Path() + " " +
                                 folder + " 2>&1",
                             &out),
            0)
      << out;
  std::set<std::string> names;
  // Renamed files take song<n> names that do not clash with the names kept, x.mwd and z.mwd.
  for (const auto& e : std::filesystem::directory_iterator(folder + "/songs")) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"song1.mwd", "song2.mwd", "song3.mwd", "x.mwd", "z.mwd", "song6.mwd"}));

  // The list reads back whole with the player's reader, one row per song with its title.
  const auto list = test::ReadBytes(folder + "/music_list.csv");
  ScopedRecordingSink sink;
  const CCatalogueList rows(list, "list");
  // The list must parse complete and without warnings despite commas, quotes and control bytes in
  // the titles.
  EXPECT_TRUE(rows.Cells().Complete());
  EXPECT_TRUE(sink->Texts().empty());
  ASSERT_EQ(rows.RowCount(), 6);
  EXPECT_EQ(SjisToUtf8(rows.Title(0)), "カンマ,入り");
  // Double quotes in a title come back as single quotes, and the lone lead byte before the comma
  // is dropped from the next row.
  EXPECT_EQ(SjisToUtf8(rows.Title(1)), "'引用'の題");
  EXPECT_EQ(SjisToUtf8(rows.Title(2)), "末尾");
  // Compared as raw Shift-JIS bytes; the line end has become two blanks and the escape byte one
  // blank.
  EXPECT_EQ(rows.Title(3), "a\x81\x5F\\b  c [2J");
  EXPECT_EQ(SjisToUtf8(rows.Title(4)), "ソ表");

  // Every row downloads its own song through the command line.
  test::ServerProcess server(storage.Path(), {"--catalogue", folder, "--quiet"});
  ASSERT_TRUE(server.Running());
  std::set<std::vector<uint8_t>> fetched;
  // The command line numbers rows from 1, while Title() above counts from 0.
  for (int row = 1; row <= 6; ++row) {
    const std::string song = made.File("got" + std::to_string(row) + ".mwd");
    EXPECT_EQ(test::RunCommand(test::BinaryPath("cli/velmorant") + " catalogue get " + std::to_string(row) + " -o " +
                               song + " --quiet --server " + server.Url() + " 2>/dev/null"),
              0)
        << row;
    fetched.insert(test::ReadBytes(song));
  }
  // Set equality: every expected file was fetched unchanged and no two rows gave the same file.
  EXPECT_TRUE(fetched == expected) << fetched.size() << " different songs fetched of " << expected.size();
}

}  // namespace
}  // namespace vmp
