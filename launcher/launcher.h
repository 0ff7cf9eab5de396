// The launcher: update step, carried files, runtime discovery and the start of the
// application. Every operation takes its settings and the machine's facilities from
// the object, so tests can point it at a loopback service and a temporary folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/environment.h"
#include "launcher/platform.h"
#include "launcher/records.h"
#include "launcher/result.h"

namespace nimbra::launcher {

inline constexpr const char* kDisplayName = "Nimbra Fiscal";
inline constexpr std::size_t kReleaseBodyLimit = 1048576;
inline constexpr std::size_t kChunkBodyLimit = 8388608;
inline constexpr std::size_t kPayloadLimit = 5242880;

inline constexpr const char* kTextFolderFailed = "Não foi possível preparar a pasta do aplicativo.";
inline constexpr const char* kTextLoadFailed = "Falha ao carregar o aplicativo.";
inline constexpr const char* kTextWriteFailed = "Falha ao preparar os arquivos do aplicativo.";
inline constexpr const char* kTextRuntimeMissing =
    "O runtime do Nimbra Fiscal não foi encontrado.\n\nExecute NimbraFiscalRuntimeSetup.exe, incluído no pacote "
    "Windows, uma única vez e depois abra o Nimbra Fiscal novamente.\n\nO aplicativo principal não instala "
    "componentes em segundo plano.";
inline constexpr const char* kTextComponentsMissing =
    "Os componentes visuais do Nimbra Fiscal não estão instalados.\n\nExecute NimbraFiscalRuntimeSetup.exe, "
    "incluído no pacote Windows, e depois abra o Nimbra Fiscal novamente.";
inline constexpr const char* kTextStartFailed = "Não foi possível abrir o aplicativo.\n\n";
inline constexpr const char* kTextNeedsNewLauncher =
    "Existe uma atualização que exige um novo inicializador. Instale a nova versão do Nimbra Fiscal pelo pacote "
    "oficial.";

struct Settings {
    std::string baseUrl;  // no trailing slash
    std::string apiKey;
    std::string platform;  // release platform: "windows-x64", "linux-x64"
    std::string launcherVersion = "2.7.1";
    std::chrono::milliseconds releaseTimeout{7000};
    std::chrono::milliseconds chunkTimeout{12000};
    // base64 SubjectPublicKeyInfo of the P-256 keys a release may be signed with. When any is
    // held, only releases signed with one of them are installed.
    std::vector<std::string> releasePublicKeys;
};

// The build-time settings shared with the application, for this build's platform.
Settings buildSettings();

// The files the executable carries; nullopt when one could not be read.
struct CarriedFiles {
    std::optional<std::string_view> program;
    std::optional<std::string_view> logo;
};

// A folder holding this file was put there by the runtime installer: only such a folder goes
// in front of the library search path.
inline constexpr const char* kRuntimeMarker = "nimbra-runtime.marker";

// A runtime folder that let the application start; empty folder: the system's own search.
struct RuntimeChoice {
    bool found = false;
    std::string libraryFolder;
};

// The releases this build's platform asks for.
std::string releasePlatform();

Result<std::string> fileSHA256(const std::string& path);
// An existing entry that is not a folder.
bool exists(const std::string& path);

class Launcher {
public:
    Launcher(Settings settings, Platform& platform, Environment environment);

    // The whole start: update step, carried files, runtime, hand-off. Never throws.
    void run(const CarriedFiles& carried);

    // Folders and names.
    std::string dataRoot() const;
    std::string runtimeDir() const;
    std::string updatesDir() const;
    std::string statePath() const;
    std::string failedUpdatePath() const;
    std::string versionFloorPath() const;
    std::string carriedProgramName() const;
    void messageBox(const std::string& title, const std::string& text, unsigned flags);

    // Runtime discovery and component probe, run against the chosen program.
    RuntimeChoice findRuntime(const std::string& program);
    bool dependenciesReady(const std::string& program, const RuntimeChoice& runtime);

    // Update state and log.
    void updateLog(std::string_view message);
    UpdateState loadUpdateState() const;
    void saveUpdateState(const std::string& version, const std::string& path, const std::string& sha256) const;
    std::string installedAppVersion() const;
    // The version a release must be newer than to be installed: the highest ever installed
    // or refused here (kept apart from the installed file), at least the launcher's own. The
    // one exception is the recorded release itself, byte for byte, repairing its damaged file.
    std::string versionFloor() const;
    std::string cachedPayloadPath() const;

    // Release check and installation.
    void tryAutoUpdate();
    Result<std::optional<ReleaseInfo>> fetchLatestRelease();
    Result<std::string> fetchPayloadChunks(int64_t releaseId, int64_t expectedCount);
    Result<std::string> installPayload(const ReleaseInfo& release, const std::string& payload);
    // Empty when the release may be installed; otherwise why it is refused.
    std::string signatureProblem(const ReleaseInfo& release) const;

    // An installed update that failed a probe here, and the recording of one.
    FailedUpdate loadFailedUpdate() const;
    void recordFailedUpdate(const UpdateState& state) const;

    // The environment a child gets: the launcher's own, the runtime folder in front of
    // the library search path, and for the application the launcher version.
    Environment childEnvironment(const RuntimeChoice& runtime, bool forApplication) const;

private:
    std::optional<UpdateState> acceptedInstallation() const;
    void raiseVersionFloor(const std::string& version) const;
    bool repairsInstallation(const ReleaseInfo& release) const;
    // Which program to start: the installed update when it passes both probes, else the
    // carried one; nullopt after a warning box.
    struct Chosen {
        std::string program;
        RuntimeChoice runtime;
    };
    std::optional<Chosen> chooseProgram(const std::string& carriedPath);
    // "" when both probes pass, else the name of the first that failed.
    std::string failedProbe(const std::string& program, RuntimeChoice& runtime);

    Settings settings_;
    Platform& platform_;
    Environment env_;
};

}  // namespace nimbra::launcher
