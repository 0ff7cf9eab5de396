// Restoring a kept copy over the store, and a damaged store at start.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/store/backup.h"
#include "app/store/db.h"
#include "app/store/restore.h"
#include "tests/store/store_fixture.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;
using testing::line;
using testing::StoreTest;

// Reads the whole file as raw bytes, used to prove a refused restore leaves the store byte for
// byte as it was.
std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file's content with exactly these bytes.
void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Sorted file names of the folder, so two listings compare equal whatever order the directory
// yields.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// at() gives moments relative to the test clock for naming copies. sell records one PIX sale of 10
// with a single line named by its argument. sale_names returns those line names in the order
// sales() lists them.
class RestoreTest : public StoreTest {
protected:
    fs::path backups() const { return dir_ / "backups"; }
    std::chrono::system_clock::time_point at(int seconds) const { return clock_.now + std::chrono::seconds(seconds); }
    std::int64_t sell(const std::string& name) { return db().save_sale({line(std::nullopt, name, "1", "10")}, dec(0), "PIX"); }
    std::vector<std::string> sale_names() {
        std::vector<std::string> out;
        for (const Row& s : db().sales()) out.push_back(db().sale_items(s.integer("id")).at(0).text("name"));
        return out;
    }
};

TEST_F(RestoreTest, AGoodCopyReplacesTheStoreWhichIsKeptAside) {
    const auto pid = db().add_product("C", "Caneca", dec("20"), "", "", "", 5, true);
    const auto cid = db().product_by_id(pid)->text("cloud_id");
    db().queue_restock(pid, cid, 3, "antes do backup");
    sell("antes");
    // make_backup reports what it wrote; database is the copied store used for the restore below.
    const fs::path copy = make_backup(db(), backups(), "", at(0)).database;
    // Since the copy: the restock went up, another one waits, one more sale.
    db().delete_pending_restock(db().pending_restocks().at(0).integer("id"));
    db().queue_restock(pid, cid, 2, "depois do backup");
    sell("depois");
    // Closed before restoring, since restore_backup replaces the file at db_path().
    db().close();

    // The current store is moved aside under a name starting with antes-da-restauracao- and the
    // copy takes its place. The reopened store holds only the copy's sale and asks for a full
    // sync.
    const RestoreOutcome out = restore_backup(db_path(), copy, backups(), at(60));
    EXPECT_EQ(out.set_aside.filename().string().rfind("antes-da-restauracao-", 0), 0u) << out.set_aside;
    reopen();
    EXPECT_EQ(sale_names(), std::vector<std::string>{"antes"});
    EXPECT_TRUE(db().full_sync_pending());
    // The queue is the current store's: the restock already sent is not sent again, the
    // one still waiting is not lost.
    const Rows queued = db().pending_restocks();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].text("note"), "depois do backup");
    db().set_full_sync_pending(false);
    EXPECT_FALSE(db().full_sync_pending());

    // The replaced store is intact aside, and the daily pruning does not count it.
    {
        // Opened in its own scope so this connection is closed before the file checks below.
        DB aside(out.set_aside);
        EXPECT_EQ(aside.sales().size(), 2u);
    }
    // backup_copies still lists only the copy, and no .restaurando file is left beside the store.
    EXPECT_EQ(backup_copies(backups()), std::vector<fs::path>{copy});
    EXPECT_FALSE(fs::exists(fs::path(db_path()) += ".restaurando"));
}

// Random bytes, a database with another schema, a cut copy and a missing path each raise
// RestoreError with their own message. Each also leaves the store bytes, the backup folder and the
// working file untouched.
TEST_F(RestoreTest, ACopyThatFailsTheCheckChangesNothing) {
    sell("atual");
    const fs::path good = make_backup(db(), backups(), "", at(0)).database;
    db().close();
    const std::string store_before = bytes_of(db_path());
    const auto backups_before = names_in(backups());

    fs::create_directories(dir_ / "outros");
    const fs::path garbage = dir_ / "outros" / "lixo.db";
    write_bytes(garbage, std::string(8192, 'x'));
    const fs::path foreign = dir_ / "outros" / "outro-programa.db";
    {
        sql::Connection other(foreign);
        other.exec("CREATE TABLE clientes (id INTEGER PRIMARY KEY, nome TEXT)");
    }
    const fs::path truncated = dir_ / "outros" / "cortado.db";
    // Keeps only the first 4196 bytes of a good copy; the expected message for it is the damaged
    // one, not the invalid-database one.
    write_bytes(truncated, bytes_of(good).substr(0, 4096 + 100));

    struct Case {
        fs::path file;
        std::string message_part;
    };
    for (const Case& c : {Case{garbage, "não é um banco de dados válido"},
                          Case{foreign, "não é um banco de dados do Nimbra Fiscal"},
                          Case{truncated, "danificado"}, Case{dir_ / "sumiu.db", "não existe"}}) {
        SCOPED_TRACE(c.file.filename().string());
        try {
            restore_backup(db_path(), c.file, backups(), at(60));
            ADD_FAILURE() << "restored";
        } catch (const RestoreError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
        EXPECT_EQ(bytes_of(db_path()), store_before);
        EXPECT_EQ(names_in(backups()), backups_before);
        EXPECT_FALSE(fs::exists(fs::path(db_path()) += ".restaurando"));
    }
    reopen();
    EXPECT_EQ(sale_names(), std::vector<std::string>{"atual"});
}

// The two good copies get modification times an hour apart, older first. A damaged file with a
// plausible header is then written after them; newest_good_backup skips it and offers newer.
TEST_F(RestoreTest, DamagedStoreAtStartIsOfferedTheNewestGoodCopyAndKeptAside) {
    sell("primeira");
    const fs::path older = make_backup(db(), backups(), "", at(0)).database;
    sell("segunda");
    const fs::path newer = make_backup(db(), backups(), "", at(10)).database;
    // Drops the fixture's handle so the store file can be overwritten with garbage.
    db_.reset();
    // The newest copy is damaged too: the one before it is offered.
    fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(2));
    fs::last_write_time(newer, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const fs::path newest_damaged = backups() / "nimbra-20991231-235959.db";
    write_bytes(newest_damaged, "SQLite format 3 mas não de verdade" + std::string(5000, '\0'));
    const std::string damaged = "este arquivo não é um banco de dados" + std::string(4096, '#');
    write_bytes(db_path(), damaged);

    try {
        // Opening the overwritten store fails with a SqliteError that is_damaged_store_error
        // recognises.
        DB broken(db_path());
        FAIL() << "opened a damaged store";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(is_damaged_store_error(e)) << e.what();
    }
    const auto offer = newest_good_backup(backups());
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(*offer, newer);
    // The message names the store, the offered copy and that the damaged file is kept; without a
    // copy it says none is in good state.
    const std::string message = damaged_store_message(db_path(), offer);
    EXPECT_NE(message.find("O banco de dados do Nimbra Fiscal (nimbra.db) está danificado e não pode ser aberto."),
              std::string::npos);
    EXPECT_NE(message.find(newer.filename().string()), std::string::npos) << message;
    EXPECT_NE(message.find("sem ser apagado"), std::string::npos);
    EXPECT_NE(damaged_store_message(db_path(), std::nullopt).find("Nenhum backup em bom estado"), std::string::npos);

    // The final true argument makes the set-aside name start with danificado-, and that file keeps
    // the damaged bytes unchanged.
    const RestoreOutcome out = restore_backup(db_path(), *offer, backups(), at(60), true);
    EXPECT_EQ(out.set_aside.filename().string().rfind("danificado-", 0), 0u) << out.set_aside;
    EXPECT_EQ(bytes_of(out.set_aside), damaged);
    reopen();
    EXPECT_EQ(sale_names(), (std::vector<std::string>{"segunda", "primeira"}));
    EXPECT_TRUE(db().full_sync_pending());
}

// ensure_store_opens asks the callback once, passing the message and whether a copy exists. A
// false answer throws StoreDamagedError and leaves the file as it was; a true one restores the
// copy and keeps the damaged store in the backup folder.
TEST_F(RestoreTest, AtStartADamagedStoreIsRestoredOnlyWhenTheOwnerSaysSo) {
    sell("guardada");
    make_backup(db(), backups(), "", at(0));
    db_.reset();
    const std::string damaged = "não é um banco de dados" + std::string(4096, '#');
    write_bytes(db_path(), damaged);

    std::vector<std::string> asked;
    EXPECT_THROW(ensure_store_opens(db_path(), backups(), [&](const std::string& m, bool has_copy) {
                     asked.push_back(m);
                     EXPECT_TRUE(has_copy);
                     return false;
                 }),
                 StoreDamagedError);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(bytes_of(db_path()), damaged) << "refused: nothing changed";

    ensure_store_opens(db_path(), backups(), [](const std::string&, bool) { return true; });
    reopen();
    EXPECT_EQ(sale_names(), std::vector<std::string>{"guardada"});
    bool kept_aside = false;
    for (const auto& name : names_in(backups())) kept_aside = kept_aside || name.rfind("danificado-", 0) == 0;
    EXPECT_TRUE(kept_aside);

    // A sound store is opened without a question.
    ensure_store_opens(db_path(), backups(), [](const std::string&, bool) -> bool {
        ADD_FAILURE() << "asked about a sound store";
        return false;
    });
}

}  // namespace
}  // namespace nimbra
