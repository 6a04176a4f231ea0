/*
 * Tests ProjectService saving and loading together with the project JSON and archive helpers it
 * relies on. The fixture makes a temporary root with a docs folder and installs FakeDirectories as
 * the path provider, so every working folder a load unpacks into lands in docs, where tests can
 * check what is left behind. Coroutine calls are run to completion with QCoro::waitFor, and log
 * lines are checked through CapturedOutput. Saves are checked by reading the archive back and
 * running the external unzip tool. Loads are checked through the returned map and the files below
 * its base_path.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cmath>
#include <limits>

#include <qcoro/qcorotask.h>
#include <zip.h>

#include "features/project/project_archive.h"
#include "features/project/project_json.h"
#include "features/project/project_service.h"
#include "base/plugin_registrant.h"
#include "project_fixtures.h"
#include "test_support.h"

namespace {

// The default bpm of 120 matches the bpm in most expected JSON strings below.
MixerState stateOf(std::vector<Track> tracks, int bpm = 120) {
    MixerState s;
    s.tracks = std::move(tracks);
    s.bpm = bpm;
    return s;
}

// Lists the working folders loads have created, recognised by their session_ prefix.
QStringList sessionFolders(const QString& documents) {
    return QDir(documents).entryList({QStringLiteral("session_*")}, QDir::Dirs);
}

class ProjectServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = makeTempDir(QStringLiteral("morlaven_project_"));
        documents = root + QStringLiteral("/docs");
        QDir().mkpath(documents);
        directories = std::make_shared<FakeDirectories>(documents);
        // The service finds its folders through this provider, so loads unpack into the test's
        // documents folder.
        appPlugins().pathProvider = directories;
    }
    void TearDown() override {
        // The provider is cleared before the folder goes, so no later test sees a provider
        // pointing at a deleted folder.
        appPlugins().pathProvider.reset();
        QDir(root).removeRecursively();
    }

    std::optional<QString> save(const MixerState& state, const QString& path) {
        // Only the saved path is kept; an empty optional means the save failed.
        return QCoro::waitFor(service.saveProject(state, path)).path;
    }
    std::optional<ProjectMap> load(const QString& path) { return QCoro::waitFor(service.loadProject(path)); }

    ProjectService service{Logger(QStringLiteral("ProjectService"))};
    QString root;
    QString documents;
    std::shared_ptr<FakeDirectories> directories;
};

// ---- the JSON text ------------------------------------------------------------------------

struct JsonCase {
    const char* what;
    MixerState state;
    const char* expected;
};

TEST(ProjectJson, BytesForATableOfStates) {
    // Quote, backslash, the controls with short escapes, other controls, DEL, slash and a lone
    // surrogate: only the controls below 0x20 are expected as escapes, while DEL and slash stay
    // raw and the surrogate becomes a replacement sequence.
    QString escapes = QStringLiteral("a\"b\\c\n\t\r\b\f") + QChar(0x01) + QChar(0x1f) + QChar(0x7f) +
                      QStringLiteral("/") + QChar(0xD800) + QStringLiteral("z");
    // Keys come in a fixed order rather than sorted, and doubles use the shortest text that reads
    // back exactly: 0.1 + 0.2 prints as 0.30000000000000004, 1.0 keeps its ".0", -0.0 keeps its
    // sign, 1e21 becomes 1e+21, and the audio path is cut to its base name.
    const std::vector<JsonCase> cases = {
        {"no tracks", stateOf({}), R"({"bpm":120,"tracks":[]})"},
        {"a fresh track", stateOf({makeTrack(0, QStringLiteral("Track 1"))}),
         R"({"bpm":120,"tracks":[{"id":0,"name":"Track 1","volume":1.0,"pan":0.0,"isMuted":false,"isSoloed":false,"audioFilePath":null}]})"},
        {"doubles, flags and the base name",
         stateOf({makeTrack(3, QStringLiteral("Rec: 5:7"), QStringLiteral("/home/u/Library/rec_1700000000000.wav"),
                            0.1 + 0.2, -0.35, true, true)},
                 90),
         R"({"bpm":90,"tracks":[{"id":3,"name":"Rec: 5:7","volume":0.30000000000000004,"pan":-0.35,"isMuted":true,"isSoloed":true,"audioFilePath":"rec_1700000000000.wav"}]})"},
        {"tiny and huge magnitudes",
         stateOf({makeTrack(0, QStringLiteral("t"), std::nullopt, 1e-7, -2.5e-8),
                  makeTrack(1, QStringLiteral("u"), std::nullopt, 0.000001, -0.0),
                  makeTrack(2, QStringLiteral("v"), std::nullopt, 1e21, 123456789012345680000.0)},
                 -1),
         R"({"bpm":-1,"tracks":[{"id":0,"name":"t","volume":1e-7,"pan":-2.5e-8,"isMuted":false,"isSoloed":false,"audioFilePath":null},{"id":1,"name":"u","volume":0.000001,"pan":-0.0,"isMuted":false,"isSoloed":false,"audioFilePath":null},{"id":2,"name":"v","volume":1e+21,"pan":123456789012345680000.0,"isMuted":false,"isSoloed":false,"audioFilePath":null}]})"},
        {"non-ASCII written as itself",
         stateOf({makeTrack(7, QStringLiteral("Kytara – Žluťoučký kůň 🎸"),
                            QStringLiteral("/x/nahrávka 🎸.wav"))}),
         "{\"bpm\":120,\"tracks\":[{\"id\":7,\"name\":\"Kytara \xE2\x80\x93 \xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD "
         "k\xC5\xAF\xC5\x88 \xF0\x9F\x8E\xB8\",\"volume\":1.0,\"pan\":0.0,\"isMuted\":false,\"isSoloed\":false,"
         "\"audioFilePath\":\"nahr\xC3\xA1vka \xF0\x9F\x8E\xB8.wav\"}]}"},
        {"escapes", stateOf({makeTrack(0, escapes, QStringLiteral("relative.wav"))}),
         "{\"bpm\":120,\"tracks\":[{\"id\":0,\"name\":\"a\\\"b\\\\c\\n\\t\\r\\b\\f\\u0001\\u001f\x7f/\xEF\xBF\xBDz\","
         "\"volume\":1.0,\"pan\":0.0,\"isMuted\":false,\"isSoloed\":false,\"audioFilePath\":\"relative.wav\"}]}"},
    };
    for (const JsonCase& c : cases) {
        // Raw bytes are compared, so number formatting, spacing and key order all matter.
        EXPECT_EQ(ProjectService::encodeProjectJson(c.state), std::string(c.expected)) << c.what;
    }
}

TEST(ProjectJson, ValuesJsonCannotExpressAreRefused) {
    // NaN and infinity have no JSON form, so encoding throws instead of writing them.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(ProjectService::encodeProjectJson(stateOf({makeTrack(0, QStringLiteral("t"), std::nullopt, bad)})),
                     std::runtime_error);
    }
}

TEST(ProjectJson, NestingIsRefusedJustPastTheDepthLimit) {
    // nested(n) holds n containers in all, the object plus n - 1 arrays; nested(3) is {"x":[[1]]}.
    auto nested = [](int containers) {
        // The project object, then arrays, the innermost holding a number.
        return "{\"x\":" + std::string(static_cast<std::size_t>(containers - 1), '[') + "1" +
               std::string(static_cast<std::size_t>(containers - 1), ']') + "}";
    };
    const auto atLimit = projectjson::decodeObject(nested(projectjson::kMaxDepth));
    EXPECT_NO_THROW(projectjson::requireDepth(atLimit));
    // The dump shows that values at the limit are kept whole, not cut short.
    EXPECT_EQ(atLimit.at("x").dump(), std::string(projectjson::kMaxDepth - 1, '[') + "1" + std::string(projectjson::kMaxDepth - 1, ']'))
        << "values within the limit are kept whole";
    // Decoding itself accepts even 100000 levels; only requireDepth refuses them, with a fixed
    // message.
    for (const int containers : {projectjson::kMaxDepth + 1, projectjson::kMaxDepth + 2, 100000}) {
        SCOPED_TRACE(containers);
        const auto deeper = projectjson::decodeObject(nested(containers));
        try {
            projectjson::requireDepth(deeper);
            ADD_FAILURE() << "not refused";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The project nests values more than 8 levels deep");
        }
    }
    // Objects count like arrays, and a wide value is no deep one.
    EXPECT_THROW(projectjson::requireDepth(projectjson::decodeObject(R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":{"h":{}}}}}}}}})")),
                 std::runtime_error);
    // One array holds 100001 elements, each inner one an array of depth one, so the total depth is
    // only three.
    std::string wide = "{\"a\":[0";
    for (int i = 0; i < 100000; ++i) {
        wide += ",[0]";
    }
    wide += "]}";
    EXPECT_NO_THROW(projectjson::requireDepth(projectjson::decodeObject(wide)));
}

// ---- saving -----------------------------------------------------------------------------

TEST_F(ProjectServiceTest, SavesJsonFirstThenExistingAudioUnderBaseNamesDeflated) {
    // Random bytes stand for audio that barely compresses, and the WAV tone for audio that does.
    const QByteArray a = randomBytes(50000, 1);
    const QByteArray b = wavTone(0.1);
    writeFile(root + QStringLiteral("/one/a.wav"), a);
    writeFile(root + QStringLiteral("/two/b.wav"), b);
    // Track 1 has no audio and track 2 names a missing file, so only a.wav and b.wav follow
    // project.json, in track order.
    const MixerState state = stateOf({makeTrack(0, QStringLiteral("A"), root + QStringLiteral("/one/a.wav")),
                                      makeTrack(1, QStringLiteral("None")),
                                      makeTrack(2, QStringLiteral("Gone"), root + QStringLiteral("/gone/missing.wav")),
                                      makeTrack(3, QStringLiteral("B"), root + QStringLiteral("/two/b.wav"))});
    const QString path = root + QStringLiteral("/song.mvx");
    CapturedOutput out;

    EXPECT_EQ(save(state, path), path);

    // The missing file is skipped without a warning: the single log line is the success message.
    EXPECT_EQ(out.records, QStringList{QStringLiteral("INFO: Project saved to ") + path});
    const auto entries = readZip(path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, QStringLiteral("project.json"));
    EXPECT_EQ(entries[0].second.toStdString(), ProjectService::encodeProjectJson(state));
    EXPECT_EQ(entries[1], std::make_pair(QStringLiteral("a.wav"), a));
    EXPECT_EQ(entries[2], std::make_pair(QStringLiteral("b.wav"), b));
    // Every entry is deflated, even the incompressible random one.
    EXPECT_EQ(zipMethods(path), (std::vector<int>{ZIP_CM_DEFLATE, ZIP_CM_DEFLATE, ZIP_CM_DEFLATE}));
    // The external unzip tool must be on the PATH; -tqq tests every entry quietly and exits with 0
    // when the archive is intact.
    EXPECT_EQ(QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-tqq"), path}), 0);
    // The wavs live in subfolders, so any extra file here would be a leftover temporary file
    // beside the target.
    EXPECT_EQ(QDir(root).entryList(QDir::Files), QStringList{QStringLiteral("song.mvx")});
}

TEST_F(ProjectServiceTest, ProjectWithoutAudioHoldsOnlyTheJson) {
    const QString path = root + QStringLiteral("/empty.mvx");
    ASSERT_TRUE(save(stateOf({makeTrack(0, QStringLiteral("Track 1")), makeTrack(1, QStringLiteral("Track 2"))}), path));
    const auto entries = readZip(path);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, QStringLiteral("project.json"));
    EXPECT_EQ(entries[0].second.count("\"audioFilePath\":null"), 2);
}

TEST_F(ProjectServiceTest, DuplicateBaseNamesAreBothStoredAndEachTrackGetsItsOwnOnLoad) {
    const QString name = QStringLiteral("Žluť take.wav");
    writeFile(root + QStringLiteral("/one/") + name, QByteArray("first take"));
    writeFile(root + QStringLiteral("/two/") + name, QByteArray("second take, longer"));
    const QString path = root + QStringLiteral("/dup.mvx");
    // Both tracks name a file called the same in different folders, so the archive holds two
    // entries with one name.
    ASSERT_TRUE(save(stateOf({makeTrack(0, QStringLiteral("A"), root + QStringLiteral("/one/") + name),
                              makeTrack(1, QStringLiteral("B"), root + QStringLiteral("/two/") + name)}),
                     path));

    const auto entries = readZip(path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1], std::make_pair(name, QByteArray("first take")));
    EXPECT_EQ(entries[2], std::make_pair(name, QByteArray("second take, longer")));
    EXPECT_EQ(QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-tqq"), path}), 0);

    const auto map = load(path);
    ASSERT_TRUE(map);
    const QString folder = QString::fromStdString(map->at("base_path").get<std::string>());
    // The second copy is unpacked with " (2)" before the extension, so neither overwrites the
    // other.
    const QString second = QStringLiteral("Žluť take (2).wav");
    QStringList expected{name, second};
    expected.sort();
    EXPECT_EQ(filesBelow(folder), expected);
    // The second track that names the entry takes the second entry of that name.
    const auto& tracks = map->at("tracks");
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(QString::fromStdString(tracks[0].at("audioFilePath").get<std::string>()), name);
    EXPECT_EQ(QString::fromStdString(tracks[1].at("audioFilePath").get<std::string>()), second);
    // The contents show that each track points at the entry saved for it, not merely at a file of
    // that name.
    EXPECT_EQ(readFile(folder + QLatin1Char('/') + name), QByteArray("first take"));
    EXPECT_EQ(readFile(folder + QLatin1Char('/') + second), QByteArray("second take, longer"));
}

TEST_F(ProjectServiceTest, SavingReplacesAnExistingFileWithItsPermissions) {
    const QString path = root + QStringLiteral("/song.mvx");
    writeFile(path, QByteArray("an older project"));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    ASSERT_TRUE(save(stateOf({makeTrack(0, QStringLiteral("T"))}), path));
    EXPECT_EQ(readZip(path).size(), 1u);
    // The mask keeps the owner, group and other bits and drops the user bits, which describe the
    // running process rather than the file's mode.
    EXPECT_EQ(QFile::permissions(path) & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
}

TEST_F(ProjectServiceTest, SaveThroughALinkReplacesTheLinkedFile) {
    const QString real = root + QStringLiteral("/real.mvx");
    const QString link = root + QStringLiteral("/link.mvx");
    writeFile(real, QByteArray("old"));
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_TRUE(save(stateOf({}), link));
    // The link itself survives, and the archive is written into the file it points to.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readZip(real).size(), 1u);
}

TEST_F(ProjectServiceTest, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    const QString path = root + QStringLiteral("/song.mvx");
    writeFile(path, QByteArray("the project the user had"));
    writeFile(root + QStringLiteral("/big.wav"), randomBytes(400000, 7));
    const MixerState state = stateOf({makeTrack(0, QStringLiteral("Big"), root + QStringLiteral("/big.wav"))});
    CapturedOutput out;

    // A file size limit makes the write fail half way, as a full disk would.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // SIGXFSZ is ignored so that crossing the limit fails the write with an error instead of
    // killing the test process.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100000;
    setrlimit(RLIMIT_FSIZE, &small);
    const auto result = save(state, path);
    // Limit and signal handler are restored at once, so the checks and later tests can write files
    // again.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(result);
    EXPECT_EQ(readFile(path), QByteArray("the project the user had"));
    // Neither a temporary file nor a partial archive remains beside the original.
    EXPECT_EQ(QDir(root).entryList(QDir::Files), (QStringList{QStringLiteral("big.wav"), QStringLiteral("song.mvx")}));
    ASSERT_EQ(out.records.size(), 1);
    EXPECT_TRUE(out.records[0].startsWith(QStringLiteral("SEVERE: Failed to save project: "))) << out.records[0].toStdString();
}

TEST_F(ProjectServiceTest, SaveFailuresAreLoggedAndGiveNothing) {
    CapturedOutput out;
    // A NaN volume fails during encoding, and a missing folder fails when the file is opened; each
    // logs one SEVERE line.
    EXPECT_FALSE(save(stateOf({makeTrack(0, QStringLiteral("t"), std::nullopt, std::nan(""))}), root + QStringLiteral("/n.mvx")));
    EXPECT_FALSE(save(stateOf({}), root + QStringLiteral("/no/such/folder/p.mvx")));
    ASSERT_EQ(out.records.size(), 2);
    for (const QString& r : out.records) {
        EXPECT_TRUE(r.startsWith(QStringLiteral("SEVERE: Failed to save project: "))) << r.toStdString();
    }
    // The failed encoding leaves no file behind at the target path.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/n.mvx")));
}

// ---- loading ----------------------------------------------------------------------------

TEST_F(ProjectServiceTest, RoundTripUnpacksAudioIntoANewWorkingFolder) {
    const QByteArray a = wavTone(0.2);
    writeFile(root + QStringLiteral("/in/a.wav"), a);
    const MixerState state = stateOf({makeTrack(0, QStringLiteral("Drums"), root + QStringLiteral("/in/a.wav"), 0.8, -0.5),
                                      makeTrack(1, QStringLiteral("Gone"), root + QStringLiteral("/in/gone.wav")),
                                      makeTrack(5, QStringLiteral("Empty"))},
                                     97);
    const QString path = root + QStringLiteral("/song.mvx");
    ASSERT_TRUE(save(state, path));
    CapturedOutput out;

    const auto map = load(path);

    ASSERT_TRUE(map);
    // A successful load logs nothing, not even for the missing gone.wav.
    EXPECT_TRUE(out.records.isEmpty());
    // The map holds just bpm, tracks and base_path.
    EXPECT_EQ(map->size(), 3u);
    EXPECT_EQ(map->at("bpm"), 97);
    // The bpm comes back as an integer, not as a double.
    EXPECT_TRUE(map->at("bpm").is_number_integer());
    const QString folder = QString::fromStdString(map->at("base_path").get<std::string>());
    EXPECT_EQ(QFileInfo(folder).path(), documents);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^session_\\d+$")).match(QFileInfo(folder).fileName()).hasMatch());
    EXPECT_EQ(filesBelow(folder), QStringList{QStringLiteral("a.wav")});
    EXPECT_EQ(readFile(folder + QStringLiteral("/a.wav")), a);
    const auto& tracks = map->at("tracks");
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0], nlohmann::json::parse(R"({"id":0,"name":"Drums","volume":0.8,"pan":-0.5,"isMuted":false,"isSoloed":false,"audioFilePath":"a.wav"})"));
    // A path whose file was never stored still comes back as its base name, though nothing was
    // unpacked for it.
    EXPECT_EQ(tracks[1]["audioFilePath"], "gone.wav");
    EXPECT_TRUE(tracks[2]["audioFilePath"].is_null());
}

TEST_F(ProjectServiceTest, BasePathInTheFileIsOverwrittenAndTheLastProjectJsonCounts) {
    writeFile(root + QStringLiteral("/second.json"), QByteArray(R"({"bpm":2,"base_path":"/etc","tracks":[]})"));
    const QString path = root + QStringLiteral("/twice.mvx");
    // The second entry is also named project.json and carries its own base_path; the later entry
    // wins, and base_path is still replaced by the working folder.
    projectarchive::write(path, R"({"bpm":1,"tracks":[]})", {{QStringLiteral("project.json"), root + QStringLiteral("/second.json")}});
    const auto map = load(path);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at("bpm"), 2);
    EXPECT_EQ(QFileInfo(QString::fromStdString(map->at("base_path").get<std::string>())).path(), documents);
}

TEST_F(ProjectServiceTest, ZipWithoutProjectJsonGivesNothingAndLeavesNothing) {
    const QString path = root + QStringLiteral("/bare.mvx");
    writeZip(path, {{QStringLiteral("take.wav"), QByteArray("audio")}, {QStringLiteral("sub/"), {}, true}});
    CapturedOutput out;
    EXPECT_FALSE(load(path));
    EXPECT_TRUE(out.records.isEmpty());
    // Nothing would refer to the unpacked audio: the working folder goes again.
    EXPECT_EQ(QDir(documents).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
}

struct BadLoad {
    const char* what;
    std::function<void(const QString& path)> make;
};

TEST_F(ProjectServiceTest, BrokenProjectsAreLoggedAndGiveNothing) {
    // Wraps a JSON body into a writer of a one-entry archive; the body is captured by value
    // because the writer runs later in the loop.
    auto withJson = [](QByteArray json) {
        return [json](const QString& path) { writeZip(path, {{QStringLiteral("project.json"), json}}); };
    };
    const std::vector<BadLoad> cases = {
        {"not a ZIP at all", [](const QString& p) { writeFile(p, QByteArray("just some text, no archive")); }},
        {"no file", [](const QString&) {}},
        {"bad UTF-8", withJson(QByteArray("{\"bpm\":120,\"tracks\":[],\"n\":\"\xff\"}"))},
        {"overlong UTF-8", withJson(QByteArray("{\"bpm\":120,\"tracks\":[],\"n\":\"\xc0\xaf\"}"))},
        {"encoded surrogate", withJson(QByteArray("{\"bpm\":120,\"tracks\":[],\"n\":\"\xed\xa0\x80\"}"))},
        {"bad JSON", withJson(QByteArray("{\"bpm\":120,"))},
        {"empty JSON", withJson(QByteArray())},
        {"byte order mark", withJson(QByteArray("\xEF\xBB\xBF{\"bpm\":120,\"tracks\":[]}"))},
        {"top level array", withJson(QByteArray("[{\"bpm\":120}]"))},
        {"top level string", withJson(QByteArray("\"project\""))},
        {"entry that cannot be written",
         [](const QString& p) {
             // "a" is unpacked as a file, so "a/b.wav" cannot get the folder it needs and the load
             // fails partway through.
             writeZip(p, {{QStringLiteral("a"), QByteArray("file")}, {QStringLiteral("a/b.wav"), QByteArray("x")}});
         }},
    };
    int n = 0;
    for (const BadLoad& c : cases) {
        // The documents folder is reset for each case, so the emptiness check below sees only this
        // case's leftovers.
        QDir(documents).removeRecursively();
        QDir().mkpath(documents);
        const QString path = root + QStringLiteral("/bad%1.mvx").arg(n++);
        c.make(path);
        CapturedOutput out;
        EXPECT_FALSE(load(path)) << c.what;
        // Each failure logs exactly one SEVERE line, whatever the cause.
        ASSERT_EQ(out.records.size(), 1) << c.what;
        EXPECT_TRUE(out.records[0].startsWith(QStringLiteral("SEVERE: Failed to load project: ")))
            << c.what << ": " << out.records[0].toStdString();
        // A failed load takes its working folder and whatever it had unpacked with it.
        EXPECT_EQ(QDir(documents).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{})
            << c.what;
    }
}

TEST_F(ProjectServiceTest, DocumentsFolderFailureIsLogged) {
    const QString path = root + QStringLiteral("/p.mvx");
    ASSERT_TRUE(save(stateOf({}), path));
    // documents() now throws, and its message appears unchanged in the log line.
    directories->failDocuments = true;
    CapturedOutput out;
    EXPECT_FALSE(load(path));
    EXPECT_EQ(out.records, QStringList{QStringLiteral("SEVERE: Failed to load project: documents folder unavailable")});

    // An empty answer must not put a working folder at the file system root.
    directories->failDocuments = false;
    // With an empty root, documents() returns an empty string, which the service refuses instead
    // of unpacking at the file system root.
    directories->root.clear();
    EXPECT_FALSE(load(path));
    EXPECT_EQ(out.records.last(), QStringLiteral("SEVERE: Failed to load project: No documents directory"));
}

TEST_F(ProjectServiceTest, HostileEntryNamesAreSkippedAndNothingLandsOutside) {
    const QString outside = root + QStringLiteral("/abs_evil.wav");
    const QString path = root + QStringLiteral("/hostile.mvx");
    // The last name climbs out of the working folder and back into docs, so even a target inside
    // documents is refused unless it lies in the working folder itself.
    const QStringList hostile = {QStringLiteral("../evil1.wav"), outside, QStringLiteral("C:/evil.wav"),
                                 QStringLiteral("sub/../../evil2.wav"), QStringLiteral("..\\evil3.wav"),
                                 QStringLiteral("sub/../../../docs/evil4.wav")};
    std::vector<ZipItem> items = {{QStringLiteral("project.json"), QByteArray(R"({"bpm":120,"tracks":[]})")}};
    for (const QString& name : hostile) {
        items.push_back({name, QByteArray("evil")});
    }
    items.push_back({QStringLiteral("sub/ok.wav"), QByteArray("fine")});
    // The name normalises to sub/ok2.wav, which stays inside the folder and is kept.
    items.push_back({QStringLiteral("sub/./deeper/../ok2.wav"), QByteArray("fine too")});
    writeZip(path, items);
    CapturedOutput out;

    const auto map = load(path);

    ASSERT_TRUE(map);
    QStringList expected;
    for (const QString& name : hostile) {
        expected << QStringLiteral("WARNING: Skipped entry outside the working folder: ") + name;
    }
    // One warning per hostile entry, in archive order, and the load still succeeds.
    EXPECT_EQ(out.records, expected);
    const QString folder = QString::fromStdString(map->at("base_path").get<std::string>());
    EXPECT_EQ(filesBelow(folder), (QStringList{QStringLiteral("sub/ok.wav"), QStringLiteral("sub/ok2.wav")}));
    QStringList everything = filesBelow(root);
    everything.removeAll(QStringLiteral("hostile.mvx"));
    for (const QString& f : everything) {
        // Anything in the root besides the archive must sit inside a session folder.
        EXPECT_TRUE(f.startsWith(QStringLiteral("docs/session_"))) << f.toStdString();
    }
}

// Names are cleaned before the check, so "." and ".." steps resolve, backslashes count as
// separators, and dots inside a name are kept. Names that are empty, absolute, carry a drive
// letter, climb above the folder or clean to the folder itself give nothing.
TEST(ProjectArchive, WhereEntryNamesLand) {
    const QString folder = QStringLiteral("/w/session_1");
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {QStringLiteral("a.wav"), QStringLiteral("a.wav")},
        {QStringLiteral("sub/a.wav"), QStringLiteral("sub/a.wav")},
        {QStringLiteral("sub/../a.wav"), QStringLiteral("a.wav")},
        {QStringLiteral("./a.wav"), QStringLiteral("a.wav")},
        {QStringLiteral("a..wav"), QStringLiteral("a..wav")},
        {QStringLiteral("..."), QStringLiteral("...")},
        {QStringLiteral("../a.wav"), std::nullopt},
        {QStringLiteral(".."), std::nullopt},
        {QStringLiteral("/a.wav"), std::nullopt},
        {QStringLiteral("\\a.wav"), std::nullopt},
        {QStringLiteral("C:a.wav"), std::nullopt},
        {QStringLiteral("c:\\a.wav"), std::nullopt},
        {QStringLiteral("sub/../../a.wav"), std::nullopt},
        {QStringLiteral("sub\\..\\..\\a.wav"), std::nullopt},
        {QStringLiteral("."), std::nullopt},
        {QStringLiteral("sub/.."), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        const auto got = projectarchive::targetInside(folder, name);
        EXPECT_EQ(got, expected ? std::optional<QString>(folder + QLatin1Char('/') + *expected) : std::nullopt)
            << name.toStdString();
    }
}

TEST_F(ProjectServiceTest, ConcurrentLoadsEachGetTheirOwnFolder) {
    const QString path = root + QStringLiteral("/p.mvx");
    writeFile(root + QStringLiteral("/a.wav"), QByteArray("x"));
    ASSERT_TRUE(save(stateOf({makeTrack(0, QStringLiteral("A"), root + QStringLiteral("/a.wav"))}), path));
    // Both loads are started before either is waited on, so their working folders are created
    // while the other load is still running.
    auto first = service.loadProject(path);
    auto second = service.loadProject(path);
    const auto one = QCoro::waitFor(first);
    const auto two = QCoro::waitFor(second);
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->at("base_path"), two->at("base_path"));
    // Two distinct session folders remain, one for each load.
    EXPECT_EQ(sessionFolders(documents).size(), 2);
}

} // namespace
