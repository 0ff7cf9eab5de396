/*
 * Tests the settings layer. load_config lays a JSON file over DEFAULT_CONFIG, keeping the default
 * key order and appending unknown keys. It gives the defaults for any unreadable file, takes the
 * service keys from the build settings, and unprotects token fields through a TokenProtector.
 * save_config protects tokens, writes the exact text through a temporary file named by
 * config_temp_path, and throws ConfigSaveError while leaving the old file intact. ConfigWriter
 * runs saves off the calling thread without letting an older copy overwrite a newer one. The file
 * also covers base64 helpers and the blind-cash-count flag.
 */
#include "app/core/config.h"
#include "app/core/config_writer.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/core/file_io.h"
#include "common/build_settings.h"
#include "tests/core/temp_folder.h"

namespace nimbra {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The keys of DEFAULT_CONFIG in their required order; saved files must list them the same way.
const std::vector<std::string> kDefaultKeys = {
    "company_name", "cnpj", "ie", "address", "city_uf", "footer", "fiscal_mode", "nfce_provider_url",
    "nfce_provider_token", "environment", "series", "printer_name", "print_mode", "supabase_url",
    "supabase_publishable_key", "supabase_email", "supabase_refresh_token", "supabase_keep_connected",
    "cloud_auto_sync", "pix_key", "pix_name", "pix_city", "pix_description", "nfce_cancel_url", "manager_pin_hash",
    "manager_pin_discount_percent", "blind_cash_count", "counter_operator", "crt", "default_ncm", "default_cfop",
    "default_csosn_cst", "default_origin", "nfce_buyer_threshold", "phone", "cash_sale_asks_register",
    "quote_validity_days", "window_size", "file_dialog_folders"};

// ordered_json iterates in insertion order, so the vector records the order as well as the set of
// keys.
std::vector<std::string> keys_of(const ordered_json& j) {
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    return keys;
}

// The file written for the defaults with one printer chosen: the exact bytes.
std::string expected_file(const std::string& printer) {
    // The exact bytes save_config must produce: two-space indent, non-ASCII written as raw UTF-8,
    // booleans unquoted, numbers kept as strings, and no newline after the closing brace. The
    // build-setting values are concatenated in, so the expectation follows the build.
    return std::string("{\n") +
           "  \"company_name\": \"NIMBRA GR\xC3\x81" "FICA\",\n"
           "  \"cnpj\": \"\",\n"
           "  \"ie\": \"\",\n"
           "  \"address\": \"\",\n"
           "  \"city_uf\": \"\",\n"
           "  \"footer\": \"Obrigado pela prefer\xC3\xAAncia!\",\n"
           "  \"fiscal_mode\": \"local\",\n"
           "  \"nfce_provider_url\": \"\",\n"
           "  \"nfce_provider_token\": \"\",\n"
           "  \"environment\": \"homologacao\",\n"
           "  \"series\": \"1\",\n"
           "  \"printer_name\": \"" + printer + "\",\n"
           "  \"print_mode\": \"a4_compact\",\n"
           "  \"supabase_url\": \"" + build::kSupabaseUrl + "\",\n"
           "  \"supabase_publishable_key\": \"" + build::kSupabasePublishableKey + "\",\n"
           "  \"supabase_email\": \"\",\n"
           "  \"supabase_refresh_token\": \"\",\n"
           "  \"supabase_keep_connected\": true,\n"
           "  \"cloud_auto_sync\": true,\n"
           "  \"pix_key\": \"\",\n"
           "  \"pix_name\": \"NIMBRA GRAFICA\",\n"
           "  \"pix_city\": \"" + build::kPixDefaultCity + "\",\n"
           "  \"pix_description\": \"Pagamento Nimbra Fiscal\",\n"
           "  \"nfce_cancel_url\": \"\",\n"
           "  \"manager_pin_hash\": \"\",\n"
           "  \"manager_pin_discount_percent\": \"10\",\n"
           "  \"blind_cash_count\": false,\n"
           "  \"counter_operator\": \"\",\n"
           "  \"crt\": \"1\",\n"
           "  \"default_ncm\": \"\",\n"
           "  \"default_cfop\": \"5102\",\n"
           "  \"default_csosn_cst\": \"102\",\n"
           "  \"default_origin\": \"0\",\n"
           "  \"nfce_buyer_threshold\": \"\",\n"
           "  \"phone\": \"\",\n"
           "  \"cash_sale_asks_register\": true,\n"
           "  \"quote_validity_days\": \"7\",\n"
           "  \"window_size\": \"\",\n"
           "  \"file_dialog_folders\": {}\n"
           "}";
}

// The scheme this platform protects tokens with.
#ifdef _WIN32
constexpr std::string_view kPlatformMark = kDpapiMark;
#else
// Protected token values are expected to begin with this prefix.
constexpr std::string_view kPlatformMark = kAesGcmMark;
#endif

class ConfigTest : public ::testing::Test {
protected:
    testing::TempFolder tmp;
    fs::path config = tmp / "config.json";
    // Keys go under the temporary folder, so tests never read or create a real user key.
    TokenProtector protector{tmp / "keys" / "NimbraFiscal"};

    void write(const std::string& text) { write_file(config, text); }
    std::string file_text() { return read_file_bytes(config).value_or("<missing>"); }
    ordered_json load() { return load_config(config, protector); }
};

TEST_F(ConfigTest, DefaultsInTheirOrderWithTheBuildSettings) {
    ordered_json cfg = load();
    EXPECT_EQ(keys_of(cfg), kDefaultKeys);
    // With no file present, the result equals DEFAULT_CONFIG, including the build-setting values.
    EXPECT_EQ(cfg, DEFAULT_CONFIG);
    EXPECT_EQ(cfg["supabase_url"], build::kSupabaseUrl);
    EXPECT_EQ(cfg["supabase_publishable_key"], build::kSupabasePublishableKey);
    EXPECT_EQ(cfg["pix_city"], build::kPixDefaultCity);
    EXPECT_TRUE(cfg["supabase_keep_connected"].is_boolean());
    EXPECT_FALSE(fs::exists(config)) << "loading alone writes nothing";
}

// Only a JSON boolean true enables the flag. The string "true", the number 1, a missing key and
// even a whole array given as the config all read as false.
TEST(ConfigValues, BlindCashCountOnlyForTheValueTrue) {
    EXPECT_FALSE(blind_cash_count_enabled(DEFAULT_CONFIG));
    EXPECT_FALSE(blind_cash_count_enabled(ordered_json::object()));
    EXPECT_FALSE(blind_cash_count_enabled({{"blind_cash_count", "true"}}));
    EXPECT_FALSE(blind_cash_count_enabled({{"blind_cash_count", 1}}));
    EXPECT_FALSE(blind_cash_count_enabled(ordered_json::array()));
    EXPECT_TRUE(blind_cash_count_enabled({{"blind_cash_count", true}}));
}

TEST_F(ConfigTest, FileWithOnlyPrinterNameIsSavedWholeInTheExactForm) {
    // The file holds a single key; loading fills in every default, and saving writes the whole
    // map, not just that key.
    write(R"({"printer_name": "EPSON TM-T20"})");
    ordered_json cfg = load();
    EXPECT_EQ(cfg["printer_name"], "EPSON TM-T20");
    EXPECT_EQ(cfg["company_name"], "NIMBRA GRÁFICA");
    save_config(config, cfg, protector);
    EXPECT_EQ(file_text(), expected_file("EPSON TM-T20"));
    // A successful save leaves no temporary file next to the real one.
    EXPECT_FALSE(fs::exists(config_temp_path(config)));
}

TEST_F(ConfigTest, KeysUnknownToThisVersionAreKeptAfterTheDefaults) {
    // Unknown keys keep their file order (zeta, then alpha) but come after all default keys, even
    // though zeta was first in the file.
    write(R"({"zeta": 1, "company_name": "Gráfica Ñandu", "alpha": {"nested": [1, 2]}})");
    ordered_json cfg = load();
    std::vector<std::string> expected = kDefaultKeys;
    expected.push_back("zeta");
    expected.push_back("alpha");
    EXPECT_EQ(keys_of(cfg), expected);
    EXPECT_EQ(cfg["company_name"], "Gráfica Ñandu");

    save_config(config, cfg, protector);
    EXPECT_NE(file_text().find("\"company_name\": \"Gráfica Ñandu\""), std::string::npos) << "non-ASCII as itself";
    EXPECT_NE(file_text().find("  \"alpha\": {\n    \"nested\": [\n      1,\n      2\n    ]\n  }\n}"), std::string::npos);
    ordered_json again = load();
    // Reloading the saved file gives back the same ordered map, including unknown nested values.
    EXPECT_EQ(again, cfg);
}

TEST_F(ConfigTest, TheBuildDecidesTheServiceKeys) {
    // Service keys from the file are ignored, whether empty or not; the build's values always win.
    write(R"({"supabase_url": "", "supabase_publishable_key": "sb_publishable_from_an_old_file"})");
    ordered_json cfg = load();
    EXPECT_EQ(cfg["supabase_url"], build::kSupabaseUrl);
    EXPECT_EQ(cfg["supabase_publishable_key"], build::kSupabasePublishableKey);
}

TEST_F(ConfigTest, InvalidFilesGiveTheDefaults) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"byte-order mark", "\xEF\xBB\xBF{\"printer_name\": \"X\"}"},
        {"not JSON", "{printer_name: X}"},
        {"truncated", "{\"printer_name\": \"X\""},
        {"an array", "[{\"printer_name\": \"X\"}]"},
        {"a string", "\"printer_name\""},
        {"invalid UTF-8", "{\"printer_name\": \"X\xC3\"}"},
        {"empty", ""},
    };
    for (const auto& [name, text] : cases) {
        write(text);
        EXPECT_EQ(load(), DEFAULT_CONFIG) << name;
    }
    fs::remove(config);
    // A directory where the file should be is read as invalid, not reported as an error.
    fs::create_directory(config);
    EXPECT_EQ(load(), DEFAULT_CONFIG) << "a folder where the file should be";
}

TEST_F(ConfigTest, PlainTokensOfAnEarlierVersionAreProtectedRightAfterLoading) {
    // Plain tokens in the file make load itself rewrite the file protected. This is unlike loading
    // an ordinary file, which writes nothing.
    write(R"({"supabase_refresh_token": "rt-plain-123", "nfce_provider_token": "nfce-secret", "supabase_email": "a@b.c"})");
    ordered_json cfg = load();
    EXPECT_EQ(cfg["supabase_refresh_token"], "rt-plain-123");
    EXPECT_EQ(cfg["nfce_provider_token"], "nfce-secret");

    std::string text = file_text();
    EXPECT_EQ(text.find("rt-plain-123"), std::string::npos);
    EXPECT_EQ(text.find("nfce-secret"), std::string::npos);
    ordered_json stored = ordered_json::parse(text);
    EXPECT_TRUE(stored["supabase_refresh_token"].get<std::string>().starts_with(kPlatformMark));
    EXPECT_TRUE(stored["nfce_provider_token"].get<std::string>().starts_with(kPlatformMark));
    EXPECT_EQ(stored["supabase_email"], "a@b.c");
    // The protected file unprotects back to the same map, so protection is invisible to callers.
    EXPECT_EQ(load(), cfg) << "the protected file reads back to the same map";

#ifndef _WIN32
    // The key file of the POSIX scheme is the user's alone.
    struct stat st {};
    // The key file holds 32 bytes and is readable only by its owner (0600) inside an owner-only
    // folder (0700).
    ASSERT_EQ(::stat((protector.key_dir() / "token.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(protector.key_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

// The POSIX scheme's key file and its other users; DPAPI keeps its keys in Windows.
#ifndef _WIN32
TEST_F(ConfigTest, TokensThatCannotBeUnprotectedLoadAsEmpty) {
    ordered_json cfg = DEFAULT_CONFIG;
    cfg["supabase_refresh_token"] = "rt-secret";
    cfg["nfce_provider_token"] = "nfce-secret";
    save_config(config, cfg, protector);
    const std::string saved = file_text();
    // The protected text of the refresh token, used below to build damaged variants.
    const std::string stored = ordered_json::parse(saved)["supabase_refresh_token"];

    auto with_token = [&](const std::string& value) {
        ordered_json j = ordered_json::parse(saved);
        j["supabase_refresh_token"] = value;
        // Dumps with a two-space indent and ensure_ascii off, keeping the text close to the
        // writer's own layout.
        return j.dump(2, ' ', false);
    };
    std::string tampered = stored;
    // Changes one character 20 places into the encoded body. Toggling between 'A' and 'B'
    // guarantees the character really differs.
    char& c = tampered[kAesGcmMark.size() + 20];
    c = c == 'A' ? 'B' : 'A';

    TokenProtector other_user(tmp / "other-user-keys");
    // A protector whose key folder is empty cannot unprotect, so the token loads as "", and trying
    // must not create a key.
    EXPECT_EQ(load_config(config, other_user)["supabase_refresh_token"], "") << "another user's key";
    EXPECT_TRUE(fs::exists(other_user.key_dir() / "token.key") == false) << "unprotecting never makes a key";

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"altered ciphertext", with_token(tampered)},
        {"cut short", with_token(stored.substr(0, stored.size() - 8))},
        {"not base64", with_token(std::string(kAesGcmMark) + "@@@@")},
        {"Windows protection on this system", with_token(std::string(kDpapiMark) + "AQAAANCMnd8BFdERjHoAwE/Cl+s=")},
        {"unknown scheme", with_token("nimbra-protected:rot13:" + stored.substr(kAesGcmMark.size()))},
    };
    for (const auto& [name, text] : cases) {
        write(text);
        ordered_json loaded = load();
        EXPECT_EQ(loaded["supabase_refresh_token"], "") << name;
        // The failure is handled field by field: the intact provider token still loads.
        EXPECT_EQ(loaded["nfce_provider_token"], "nfce-secret") << name;
    }

    write(saved);
    fs::remove(protector.key_dir() / "token.key");
    // Deleting the key file makes protected tokens unreadable, and they load as "".
    EXPECT_EQ(load()["supabase_refresh_token"], "") << "key file gone";
}
#endif

TEST(TokenProtector, FreshNonceForEveryValue) {
    testing::TempFolder tmp;
    TokenProtector p(tmp / "keys");
    std::string a = p.protect("same token");
    std::string b = p.protect("same token");
    // Two protections of the same text differ, yet both unprotect to it.
    EXPECT_NE(a, b);
    EXPECT_EQ(p.unprotect(a), "same token");
    EXPECT_EQ(p.unprotect(b), "same token");
    EXPECT_EQ(p.unprotect("same token"), std::nullopt) << "an unmarked value is not protected";
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
    // Round-trips lengths 0 to 6, covering every padding case, and a value built with an explicit
    // length of 3, so its NUL and high bytes survive.
    for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)})
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    // Rejected inputs include missing padding, text after "=", a trailing newline, and nonzero
    // bits the padding would drop. For example, "Zh==" decodes one byte from 12 bits, and the low
    // four bits of 'h' (index 33) are 0001, not zero.
    for (std::string bad : {"Zm8", "Zm9=v", "Zm9", "Zm=8", "Zm9/Zm8=\n", "Zm9=", "Zh=="})
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

TEST_F(ConfigTest, EmptyTokensStayEmptyText) {
    // Empty tokens are saved as "" and never protected, so the file matches expected_file("")
    // exactly.
    save_config(config, DEFAULT_CONFIG, protector);
    EXPECT_EQ(file_text(), expected_file(""));
    // No key file is created while no token needs one.
    EXPECT_FALSE(fs::exists(protector.key_dir() / "token.key")) << "no key is made while nothing needs one";
}

TEST_F(ConfigTest, AFailedSaveLeavesTheFileAsItWas) {
    ordered_json cfg = DEFAULT_CONFIG;
    cfg["printer_name"] = "first";
    save_config(config, cfg, protector);
    const std::string before = file_text();

    cfg["printer_name"] = "second";
    // A directory at the temporary path makes the first write step fail before the real file is
    // touched.
    fs::create_directory(config_temp_path(config));  // the temporary file cannot be written
    EXPECT_THROW(save_config(config, cfg, protector), ConfigSaveError);
    EXPECT_EQ(file_text(), before);
    fs::remove(config_temp_path(config));

    // The rename cannot replace a non-empty directory, and the directory's contents must survive.
    fs::path folder_target = tmp / "occupied.json";  // the rename cannot replace a folder
    fs::create_directories(folder_target / "inside");
    EXPECT_THROW(save_config(folder_target, cfg, protector), ConfigSaveError);
    EXPECT_TRUE(fs::exists(folder_target / "inside"));

    // A missing parent folder is reported as ConfigSaveError.
    EXPECT_THROW(save_config(tmp / "missing" / "config.json", cfg, protector), ConfigSaveError);

    // After all these failures, a normal save still works and leaves no temporary file behind.
    save_config(config, cfg, protector);
    EXPECT_EQ(load()["printer_name"], "second");
    EXPECT_FALSE(fs::exists(config_temp_path(config)));
}

// The daily backup copies the settings on its own thread while the window saves them; on
// Windows a rename over a file being read failed. A program that holds the file for a moment
// (an antivirus) only delays the save.
TEST_F(ConfigTest, SavesLandWhileTheFileIsBeingRead) {
    ordered_json cfg = DEFAULT_CONFIG;
    save_config(config, cfg, protector);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // The reader polls the file every millisecond while saves replace it; each of the 100 saves
    // must still succeed.
    std::thread reader([&] {
        while (!stop) {
            if (read_file_bytes(config)) ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 100; ++i) {
        cfg["printer_name"] = "copy-" + std::to_string(i);
        ASSERT_NO_THROW(save_config(config, cfg, protector)) << "save " << i;
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(load()["printer_name"], "copy-99");

#ifdef _WIN32
    // Opening with _wfopen holds the file without delete sharing for about 100 ms. The save must
    // still succeed once the handle closes.
    FILE* held = _wfopen(config.c_str(), L"rb");  // no delete sharing
    ASSERT_NE(held, nullptr);
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fclose(held);
    });
    cfg["printer_name"] = "after-hold";
    EXPECT_NO_THROW(save_config(config, cfg, protector));
    release.join();
    EXPECT_EQ(load()["printer_name"], "after-hold");
#endif
}

// Saves made off the calling thread keep the order they were asked in: the newest waiting
// copy is written, an older copy never replaces a newer one, tokens stay protected, and the
// writer's end writes what still waits.
TEST_F(ConfigTest, TheWriterNeverLetsAnOlderCopyReplaceANewerOne) {
    ordered_json cfg = DEFAULT_CONFIG;
    {
        // The inner scope makes the writer's destructor run at the closing brace, which must write
        // the pending copy.
        ConfigWriter writer(config, protector);
        for (int i = 0; i < 50; ++i) {
            cfg["printer_name"] = "later-" + std::to_string(i);
            writer.save_later(cfg);
        }
        // flush waits for queued saves; of 50 queued copies, the newest must be the one on disk.
        writer.flush();
        EXPECT_EQ(load()["printer_name"], "later-49");

        for (int round = 0; round < 20; ++round) {
            cfg["printer_name"] = "token-copy";
            cfg["supabase_refresh_token"] = "segredo-" + std::to_string(round);
            writer.save_later(cfg);
            cfg["printer_name"] = "now-" + std::to_string(round);
            // The save_now copy was asked for after the queued token copy, so it must be what
            // stays on disk after flush.
            writer.save_now(cfg);
            writer.flush();
            ASSERT_EQ(load()["printer_name"], "now-" + std::to_string(round)) << "round " << round;
        }
        // Background saves protect tokens too: no plain token text reaches the file, yet the
        // latest token loads back.
        EXPECT_EQ(file_text().find("segredo"), std::string::npos);
        EXPECT_EQ(load()["supabase_refresh_token"], "segredo-19");

        cfg["printer_name"] = "at-close";
        writer.save_later(cfg);
    }
    EXPECT_EQ(load()["printer_name"], "at-close");

    // A failed background save is reported once; a save on the calling thread throws.
    ConfigWriter broken(tmp / "missing" / "config.json", protector);
    broken.save_later(cfg);
    broken.flush();
    // rfind with position 0 tests for a prefix. The first take_error returns the message and
    // clears it, so the second returns "".
    EXPECT_EQ(broken.take_error().rfind("Não foi possível salvar as configurações.", 0), 0u);
    EXPECT_EQ(broken.take_error(), "");
    EXPECT_THROW(broken.save_now(cfg), ConfigSaveError);
}

TEST_F(ConfigTest, InvalidTextIsRefusedRatherThanWrittenBroken) {
    ordered_json cfg = DEFAULT_CONFIG;
    // A string that is not valid UTF-8 is refused with ConfigSaveError, and no file is created.
    cfg["footer"] = std::string("bad \xC3");
    EXPECT_THROW(save_config(config, cfg, protector), ConfigSaveError);
    EXPECT_FALSE(fs::exists(config));
}

}  // namespace
}  // namespace nimbra
