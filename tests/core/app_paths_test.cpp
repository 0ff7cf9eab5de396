/*
 * Tests the layer that turns environment variables into the program's folders and files.
 * data_folder picks a per-user data folder under Windows or POSIX rules, and prepare_app_paths
 * creates that folder, falling back to the home folder, and names every file inside it.
 * migrate_from_earlier_edition copies the database and settings out of the earlier folder, and
 * init_app_paths fixes one set for the whole process. Every Environment is built from a plain map,
 * so the host's own variables never reach the code under test. MigrationTest builds its AppPaths
 * with AppPaths::under in a temporary folder, so each copy runs against real files.
 */
#include "app/core/app_paths.h"

#include <gtest/gtest.h>

#include "app/core/file_io.h"
#include "tests/core/temp_folder.h"

namespace nimbra {
namespace {
namespace fs = std::filesystem;

// The variable that names the home folder under this platform's rules.
#ifdef _WIN32
const std::string kHome = "USERPROFILE";
#else
// The fallback test sets the variable the running platform reads, so the home folder it names is
// actually the one consulted.
const std::string kHome = "HOME";
#endif

// Pins the exact name and version strings, so a change to either shows up here first.
TEST(Identity, NameAndVersion) {
    EXPECT_EQ(APP_NAME, "Nimbra Fiscal");
    EXPECT_EQ(APP_VERSION, "2.7.1");
}

// A variable that is present is used even when its value is empty. For example, LOCALAPPDATA=""
// gives the bare relative "NimbraFiscal" instead of falling through to USERPROFILE. On POSIX,
// XDG_DATA_HOME counts only when it is absolute, so "data" and "C:/x" both fall back to
// HOME/.local/share.
TEST(DataFolder, FollowsThePlatformRules) {
    struct Case {
        std::string name;
        PathRules rules;
        std::map<std::string, std::string> env;
        fs::path expected;
    };
    // Cases are checked in table order. The non-ASCII case builds its expected path with
    // path_from_utf8, so the comparison uses the same encoding the code under test produces.
    const std::vector<Case> cases = {
        {"windows LOCALAPPDATA", PathRules::Windows, {{"LOCALAPPDATA", "/w/AppData/Local"}, {"USERPROFILE", "/w"}},
         "/w/AppData/Local/NimbraFiscal"},
        {"windows without LOCALAPPDATA", PathRules::Windows, {{"USERPROFILE", "/w"}}, "/w/NimbraFiscal"},
        {"windows HOMEDRIVE and HOMEPATH", PathRules::Windows, {{"HOMEDRIVE", "/d"}, {"HOMEPATH", "/users/x"}},
         "/d/users/x/NimbraFiscal"},
        {"windows empty LOCALAPPDATA", PathRules::Windows, {{"LOCALAPPDATA", ""}, {"USERPROFILE", "/w"}}, "NimbraFiscal"},
        {"posix LOCALAPPDATA wins", PathRules::Posix,
         {{"LOCALAPPDATA", "/l"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/l/NimbraFiscal"},
        {"posix empty LOCALAPPDATA", PathRules::Posix, {{"LOCALAPPDATA", ""}, {"HOME", "/h"}}, "NimbraFiscal"},
        {"posix XDG_DATA_HOME", PathRules::Posix, {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/h"}}, "/x/data/NimbraFiscal"},
        {"posix empty XDG_DATA_HOME", PathRules::Posix, {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}},
         "/h/.local/share/NimbraFiscal"},
        {"posix relative XDG_DATA_HOME", PathRules::Posix, {{"XDG_DATA_HOME", "data"}, {"HOME", "/h"}},
         "/h/.local/share/NimbraFiscal"},
        {"posix drive-letter XDG_DATA_HOME", PathRules::Posix, {{"XDG_DATA_HOME", "C:/x"}, {"HOME", "/h"}},
         "/h/.local/share/NimbraFiscal"},
        {"posix home only", PathRules::Posix, {{"HOME", "/home/caixa"}}, "/home/caixa/.local/share/NimbraFiscal"},
        {"posix non-ASCII home", PathRules::Posix, {{"HOME", "/home/joão"}}, path_from_utf8("/home/joão/.local/share/NimbraFiscal")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(data_folder(Environment::from(c.env), "NimbraFiscal", c.rules), c.expected) << c.name;
        // A second application name checks that the name is only appended as the last component
        // and is not hard-coded into the rules.
        EXPECT_EQ(data_folder(Environment::from(c.env), "Zandrel", c.rules).filename(), "Zandrel") << c.name;
    }
}

TEST(PrepareAppPaths, CreatesTheFolderAndNamesTheFilesInIt) {
    testing::TempFolder tmp;
    // Neither "Local" nor "home" exists yet, so prepare_app_paths has to create missing parents
    // itself.
    Environment env = Environment::from({{"LOCALAPPDATA", (tmp / "Local").string()}, {kHome, (tmp / "home").string()}});
    AppPaths p = prepare_app_paths(env);
    const fs::path base = tmp / "Local" / "NimbraFiscal";
    EXPECT_EQ(p.BASE_DIR, base);
    EXPECT_TRUE(fs::is_directory(base));
    EXPECT_EQ(p.OLD_BASE_DIR, tmp / "Local" / "Zandrel");
    // OLD_BASE_DIR is only computed as a sibling under the same parent; preparing must not create
    // it.
    EXPECT_FALSE(fs::exists(p.OLD_BASE_DIR)) << "the earlier folder is only read";
    EXPECT_EQ(p.DB_PATH, base / "nimbra.db");
    EXPECT_EQ(p.CONFIG_PATH, base / "config.json");
    EXPECT_EQ(p.DIAGNOSTICS_PATH, base / "diagnostico-travamento.log");
    EXPECT_EQ(p.ERROR_LOG_PATH, base / "error.log");
    EXPECT_EQ(p.BACKUPS_DIR, base / "backups");
    EXPECT_EQ(p.LAST_BACKUP_PATH, base / ".last_backup");
    // A second call on the now-existing folder must succeed and give the same base, so startup can
    // run on every launch.
    EXPECT_EQ(prepare_app_paths(env).BASE_DIR, base) << "an existing folder is fine";
}

TEST(PrepareAppPaths, FallsBackToTheHomeFolderWhenTheDataFolderCannotBeMade) {
    testing::TempFolder tmp;
    // A regular file stands where the data folder's parent should be, so creating the folder below
    // it fails.
    write_file(tmp / "a-file", "x");  // nothing can be created below a file
    Environment env = Environment::from({{"LOCALAPPDATA", (tmp / "a-file").string()}, {kHome, (tmp / "home").string()}});
    AppPaths p = prepare_app_paths(env);
    // The fallback is the home folder plus the name directly, not the POSIX .local/share layout.
    EXPECT_EQ(p.BASE_DIR, tmp / "home" / "NimbraFiscal");
    EXPECT_TRUE(fs::is_directory(p.BASE_DIR));
    // The earlier folder is still derived from LOCALAPPDATA even though the new data went
    // elsewhere.
    EXPECT_EQ(p.OLD_BASE_DIR, tmp / "a-file" / "Zandrel");

    Environment hopeless = Environment::from({{"LOCALAPPDATA", (tmp / "a-file").string()}, {kHome, (tmp / "a-file").string()}});
    // When both the data folder and the home fallback are unusable, the filesystem_error
    // propagates to the caller.
    EXPECT_THROW(prepare_app_paths(hopeless), fs::filesystem_error);
}

class MigrationTest : public ::testing::Test {
protected:
    testing::TempFolder tmp;
    // Members are initialised in declaration order, so tmp must stay declared above paths, which
    // is built from it.
    AppPaths paths = AppPaths::under(tmp / "NimbraFiscal", tmp / "Zandrel");

    void SetUp() override {
        fs::create_directories(paths.BASE_DIR);
        fs::create_directories(paths.OLD_BASE_DIR);
    }
    void old_file(const std::string& name, const std::string& content) { write_file(paths.OLD_BASE_DIR / name, content); }
    // "<missing>" separates an absent file from an empty one in the comparisons.
    static std::string text(const fs::path& p) { return read_file_bytes(p).value_or("<missing>"); }
};

TEST_F(MigrationTest, CopiesBothFilesWithTimesAndPermissionsAndLeavesTheOriginals) {
    old_file("cupom.db", "SQLite format 3\0data");
    old_file("cupom.db-wal", "journal");
    old_file("cupom.db-shm", "shm");
    old_file("config.json", R"({"printer_name": "X"})");
    // Sets a time 400 days back, so a copy stamped with the current time cannot pass by accident.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(paths.OLD_BASE_DIR / "cupom.db", old_time);
    // Uses a permission set unlike the usual defaults, so it only survives if the copy actually
    // carries permissions over.
    fs::permissions(paths.OLD_BASE_DIR / "cupom.db", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    MigrationResult r = migrate_from_earlier_edition(paths);
    EXPECT_TRUE(r.database_copied);
    EXPECT_TRUE(r.config_copied);
    EXPECT_EQ(text(paths.DB_PATH), text(paths.OLD_BASE_DIR / "cupom.db"));
    EXPECT_EQ(text(paths.CONFIG_PATH), R"({"printer_name": "X"})");
    // The earlier file's time; the C++ runtime on Windows sets times in whole seconds.
    EXPECT_EQ(fs::last_write_time(paths.DB_PATH), fs::last_write_time(paths.OLD_BASE_DIR / "cupom.db"));
    // Compared with the set time within one second, because the stored time may lose sub-second
    // precision.
    EXPECT_LT(std::chrono::abs(fs::last_write_time(paths.DB_PATH) - old_time), std::chrono::seconds(1));
#ifdef _WIN32
    // Windows keeps only a read-only attribute: a writable file reads back as read and write for all.
    const fs::perms kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
#else
    const fs::perms kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
#endif
    EXPECT_EQ(fs::status(paths.DB_PATH).permissions(), kept);
    EXPECT_EQ(fs::last_write_time(paths.CONFIG_PATH), fs::last_write_time(paths.OLD_BASE_DIR / "config.json"));
    EXPECT_TRUE(fs::exists(paths.OLD_BASE_DIR / "cupom.db"));
    EXPECT_TRUE(fs::exists(paths.OLD_BASE_DIR / "config.json"));
    // Only the main database file is copied under its new name. No WAL or SHM companion, no file
    // under the old name and no leftover ".migrating" file may appear.
    for (const char* companion : {"nimbra.db-wal", "nimbra.db-shm", "cupom.db-wal", "cupom.db", "nimbra.db.migrating"})
        EXPECT_FALSE(fs::exists(paths.BASE_DIR / companion)) << companion;

    // The source changes after the first run; with both destinations present, the second run must
    // copy nothing and keep the first copy.
    write_file(paths.OLD_BASE_DIR / "cupom.db", "changed later");
    MigrationResult again = migrate_from_earlier_edition(paths);
    EXPECT_FALSE(again.database_copied || again.config_copied) << "once both exist, nothing happens";
    EXPECT_NE(text(paths.DB_PATH), "changed later");
}

TEST_F(MigrationTest, CopiesOnlyWhatIsMissing) {
    struct Case {
        std::string name;
        bool old_db, old_config, new_db, new_config;
        bool expect_db, expect_config;
    };
    // Each file is copied only when its own destination is missing and its source exists. For
    // example, the first case copies only the configuration.
    const std::vector<Case> cases = {
        {"database exists, configuration missing", true, true, true, false, false, true},
        {"earlier folder holds only the configuration", false, true, false, false, false, true},
        {"earlier folder holds only the database", true, false, false, false, true, false},
        {"no earlier folder content", false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Every file is cleared before each case so that one case cannot leak into the next.
        for (const fs::path& f : {paths.DB_PATH, paths.CONFIG_PATH, paths.OLD_BASE_DIR / "cupom.db",
                                  paths.OLD_BASE_DIR / "config.json"})
            fs::remove(f);
        if (c.old_db) old_file("cupom.db", "old db");
        if (c.old_config) old_file("config.json", "{}");
        if (c.new_db) write_file(paths.DB_PATH, "current db");
        if (c.new_config) write_file(paths.CONFIG_PATH, "current config");
        MigrationResult r = migrate_from_earlier_edition(paths);
        EXPECT_EQ(r.database_copied, c.expect_db) << c.name;
        EXPECT_EQ(r.config_copied, c.expect_config) << c.name;
        // The expected database text is whatever was already there, otherwise the copied old
        // content, otherwise "<missing>".
        const char* db = c.new_db ? "current db" : c.expect_db ? "old db" : "<missing>";
        const char* config = c.new_config ? "current config" : c.expect_config ? "{}" : "<missing>";
        EXPECT_EQ(text(paths.DB_PATH), db) << c.name;
        EXPECT_EQ(text(paths.CONFIG_PATH), config) << c.name;
    }
}

TEST_F(MigrationTest, AFailedCopyEndsTheStepSilentlyAndLeavesNoPartialFile) {
    // A directory at the source name makes the database copy fail.
    fs::create_directories(paths.OLD_BASE_DIR / "cupom.db");  // cannot be copied as a file
    old_file("config.json", "{}");
    MigrationResult r;
    EXPECT_NO_THROW(r = migrate_from_earlier_edition(paths));
    EXPECT_FALSE(r.database_copied);
    // The database step runs first, and its failure ends the migration before the configuration is
    // tried.
    EXPECT_FALSE(r.config_copied) << "the second copy is not tried after the first failed";
    EXPECT_FALSE(fs::exists(paths.DB_PATH));
    EXPECT_FALSE(fs::exists(paths.CONFIG_PATH));
    // The empty folder proves no partial or temporary file was left behind.
    EXPECT_TRUE(fs::is_empty(paths.BASE_DIR));

    // The data folder cannot take new files: nothing is written, nothing thrown.
    fs::remove(paths.OLD_BASE_DIR / "cupom.db");
    old_file("cupom.db", "old db");
    // BASE_DIR is never created, and migration must not create it to make the copy work.
    AppPaths unwritable = AppPaths::under(tmp / "missing-folder", paths.OLD_BASE_DIR);
    EXPECT_NO_THROW(r = migrate_from_earlier_edition(unwritable));
    EXPECT_FALSE(r.database_copied);
    EXPECT_FALSE(fs::exists(tmp / "missing-folder"));
}

TEST(ProcessPaths, FixedOnceAtStart) {
    testing::TempFolder tmp;
    // init_app_paths stores the given paths for the process and returns the same object that
    // app_paths() returns afterwards.
    const AppPaths& p = init_app_paths(AppPaths::under(tmp / "base", tmp / "old"));
    EXPECT_EQ(&p, &app_paths());
    EXPECT_EQ(app_paths().DB_PATH, tmp / "base" / "nimbra.db");
}

}  // namespace
}  // namespace nimbra
