/*
 * Drives the launcher. It checks the update service for a newer release, installs that release's
 * verified payload under the updates folder, writes the program carried inside the launcher to the
 * runtime folder, and starts whichever of the two passes its probes. Update state lives in three
 * files: state, failed update and version floor. The floor file is only rewritten upward, so a
 * release at or below anything installed or refused here is taken again only as an exact repair.
 * Probes run the candidate program hidden with a flag. When an installed update fails them but the
 * carried program passes, the update is recorded as failed.
 */
#include "launcher/launcher.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/base64.h"
#include "common/build_settings.h"
#include "common/release_message.h"
#include "launcher/codec.h"
#include "launcher/files.h"
#include "launcher/signature.h"
#include "launcher/version.h"

namespace nimbra::launcher {
namespace {

// Set only in the application's environment, to the launcher's own version.
constexpr const char* kVersionVariable = "NIMBRA_LAUNCHER_VERSION";
#ifdef _WIN32
// Search-path variable through which the child process finds the runtime's libraries.
constexpr const char* kLibraryPathVariable = "PATH";
#else
constexpr const char* kLibraryPathVariable = "LD_LIBRARY_PATH";
#endif

// Locale-independent whitespace test over the same six characters as isspace in the C locale.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(std::string_view s) {
    while (!s.empty() && isSpace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && isSpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// An empty expected digest b never matches, and hex case is ignored.
bool sameDigest(const std::string& a, const std::string& b) { return !b.empty() && lower(a) == lower(b); }

// Rewrites the carried program unless it is already there byte for byte: a running
// copy of it cannot be truncated, but it can be replaced by a rename.
std::string writeProgram(const std::string& path, std::string_view bytes) {
    // An identical file is left in place, so a copy that may be running is not replaced; it only
    // gets the executable bit again.
    if (files::isFile(path)) {
        if (const auto current = files::readFile(path); current && *current == bytes) {
            return files::makeExecutable(path) ? std::string() : std::string("chmod failed");
        }
    }
    // The temporary file sits beside the target, so the rename stays within one folder.
    const std::string temp = path + ".new";
    if (std::string err = files::writeFile(temp, bytes, true); !err.empty()) {
        files::remove(temp);
        return err;
    }
    // If the rename fails, the old program stays and the temporary copy is removed.
    if (std::string err = files::rename(temp, path); !err.empty()) {
        files::remove(temp);
        return err;
    }
    return {};
}

// An answer over its limit is refused as such, before anything in it is read.
std::string overLimit(const HttpResponse& response, std::size_t limit) {
    // Refused when the platform flagged the answer or when the body itself is longer than the
    // limit.
    if (!response.overLimit && response.body.size() <= limit) return {};
    return "resposta do serviço maior que o limite de " + std::to_string(limit) + " bytes";
}

}  // namespace

// Fixed at compile time; used as the service's platform filter and inside the signed release
// message.
std::string releasePlatform() {
#if defined(_WIN32) && (defined(__x86_64__) || defined(_M_X64))
    return "windows-x64";
#elif defined(_WIN32) && defined(__aarch64__)
    return "windows-arm64";
#elif defined(__linux__) && defined(__x86_64__)
    return "linux-x64";
#elif defined(__linux__) && defined(__aarch64__)
    return "linux-arm64";
#else
    return "unknown";
#endif
}

Settings buildSettings() {
    Settings s;
    s.baseUrl = build::kSupabaseUrl;
    while (!s.baseUrl.empty() && s.baseUrl.back() == '/') s.baseUrl.pop_back();
    s.apiKey = build::kSupabasePublishableKey;
    s.platform = releasePlatform();
    s.launcherVersion = build::kAppVersion;
    return s;
}

bool exists(const std::string& path) { return files::isFile(path); }

// Reads the file in chunks, so a large program is hashed without loading it whole; an empty hex
// result from finish_hex counts as failure.
Result<std::string> fileSHA256(const std::string& path) {
    Sha256 hash;
    const std::string err = files::readChunks(path, [&](const char* p, std::size_t n) { hash.update(p, n); });
    if (!err.empty()) return Result<std::string>::failure(err);
    std::string hex = hash.finish_hex();
    if (hex.empty()) return Result<std::string>::failure("sha256 unavailable");
    return Result<std::string>::success(std::move(hex));
}

Launcher::Launcher(Settings settings, Platform& platform, Environment environment)
    : settings_(std::move(settings)), platform_(platform), env_(std::move(environment)) {}

// ---- Folders ---------------------------------------------------------------------------

std::string Launcher::dataRoot() const {
    // LOCALAPPDATA is honoured on every platform when set; on Windows without it, the temporary
    // folder is used.
    if (env_.hasValue("LOCALAPPDATA")) return files::join(env_.value("LOCALAPPDATA"), "NimbraFiscal");
#ifdef _WIN32
    return files::join(platform_.temporaryFolder(), "NimbraFiscal");
#else
    const std::string xdg = env_.value("XDG_DATA_HOME");
    // XDG_DATA_HOME counts only when it is absolute. Otherwise HOME=/home/u gives
    // /home/u/.local/share/NimbraFiscal, and with no home at all the temporary folder is used.
    if (!xdg.empty() && xdg.front() == '/') return files::join(xdg, "NimbraFiscal");
    const std::string home = env_.hasValue("HOME") ? env_.value("HOME") : platform_.homeFolder();
    if (home.empty()) return files::join(platform_.temporaryFolder(), "NimbraFiscal");
    return files::join(files::join(home, ".local/share"), "NimbraFiscal");
#endif
}

std::string Launcher::runtimeDir() const { return files::join(dataRoot(), "runtime"); }
std::string Launcher::updatesDir() const { return files::join(dataRoot(), "updates"); }
std::string Launcher::statePath() const { return files::join(updatesDir(), "state.json"); }
std::string Launcher::failedUpdatePath() const { return files::join(updatesDir(), "failed-update.json"); }
std::string Launcher::versionFloorPath() const { return files::join(updatesDir(), "version-floor.json"); }

std::string Launcher::carriedProgramName() const {
    // The name carries the launcher's version, so each launcher version writes its own copy.
    return "nimbra-fiscal-" + settings_.launcherVersion + std::string(files::kExecutableSuffix);
}

void Launcher::messageBox(const std::string& title, const std::string& text, unsigned flags) {
    platform_.messageBox(title, text, flags);
}

// ---- Runtime discovery -------------------------------------------------------------------

Environment Launcher::childEnvironment(const RuntimeChoice& runtime, bool forApplication) const {
    // A copy of the launcher's environment with the runtime's library folder first in the search
    // path. Only the application also receives the launcher version; probes do not.
    Environment env = env_;
    env.prependPath(kLibraryPathVariable, runtime.libraryFolder, files::kListSeparator);
    if (forApplication) env.setLast(kVersionVariable, settings_.launcherVersion);
    return env;
}

RuntimeChoice Launcher::findRuntime(const std::string& program) {
    // Base variables are read once, before any probe.
    const std::string localAppData = env_.value("LOCALAPPDATA");
    const std::string programFiles = env_.value("ProgramFiles");
    std::vector<std::string> folders;
    if (!localAppData.empty()) {
        folders.push_back(files::join(files::join(files::join(localAppData, "Programs"), "NimbraFiscal"), "Runtime"));
    }
    if (!programFiles.empty()) folders.push_back(files::join(files::join(programFiles, "NimbraFiscal"), "Runtime"));
    // The launcher's own folder (often a Downloads folder) counts only when the installer
    // marked it; a stray library lying there must never be loaded into the application.
    if (std::string own = platform_.executableFolder(); !own.empty()) folders.push_back(std::move(own));
    folders.emplace_back();  // the system's own library search

    for (const std::string& folder : folders) {
        // Named folders need the marker file. The empty entry skips the check and leaves library
        // lookup to the system.
        if (!folder.empty() && !exists(files::join(folder, kRuntimeMarker))) continue;
        RuntimeChoice candidate{true, folder};
        ProcessSpec spec;
        spec.program = program;
        spec.args = {"--probe-runtime"};
        spec.environment = childEnvironment(candidate, false).entries();
        spec.hiddenWindow = true;
        // A folder is accepted only when the probe started and exited with 0; the first such
        // folder wins, in the order pushed above.
        const ExitStatus status = platform_.runAndWait(spec);
        if (status.started && status.code == 0) return candidate;
    }
    return {};
}

bool Launcher::dependenciesReady(const std::string& program, const RuntimeChoice& runtime) {
    ProcessSpec spec;
    spec.program = program;
    spec.args = {"--probe-components"};
    // Runs with the runtime just found, so components are judged against that library folder.
    spec.environment = childEnvironment(runtime, false).entries();
    spec.hiddenWindow = true;
    const ExitStatus status = platform_.runAndWait(spec);
    return status.started && status.code == 0;
}

// ---- Update state and log ----------------------------------------------------------------

void Launcher::updateLog(std::string_view message) {
    // Each line holds the local timestamp, a space, the message and CRLF. The append result is not
    // checked, so logging never stops the launcher.
    files::makeDirectories(updatesDir());
    std::string line = formatTimestamp(platform_.toLocal(platform_.now()));
    line += ' ';
    line += message;
    line += "\r\n";
    files::appendFile(files::join(updatesDir(), "update.log"), line);
}

UpdateState Launcher::loadUpdateState() const {
    const auto text = files::readFile(statePath());
    // A missing state file gives a default state, whose version is empty.
    return text ? decodeUpdateState(*text) : UpdateState{};
}

void Launcher::saveUpdateState(const std::string& version, const std::string& path, const std::string& sha256) const {
    files::makeDirectories(updatesDir());
    // Every saved installation also raises the floor, so no older release can later replace it.
    files::writeFile(statePath(), encodeUpdateState({version, path, sha256}));
    raiseVersionFloor(version);
}

void Launcher::raiseVersionFloor(const std::string& version) const {
    const auto text = files::readFile(versionFloorPath());
    const std::string recorded = text ? decodeVersionFloor(*text).version : std::string();
    // Written when no floor is recorded or when the new version is newer; an equal or older
    // version leaves the file as it is.
    if (!recorded.empty() && !newerVersion(version, recorded)) return;
    files::makeDirectories(updatesDir());
    files::writeFile(versionFloorPath(), encodeVersionFloor({version}));
}

bool Launcher::repairsInstallation(const ReleaseInfo& release) const {
    // The very release recorded as installed, byte for byte, whose file was damaged or removed
    // since: installing it again is a repair, not a step back. One that failed its probes
    // here stays refused.
    const UpdateState state = loadUpdateState();
    if (state.version.empty() || state.version != release.version) return false;
    // Both digests are lower-cased, and sameDigest lower-cases again, so hex case never matters;
    // an empty recorded digest never matches.
    if (!sameDigest(lower(trim(release.payloadSha256)), lower(state.sha256))) return false;
    // A recorded file that still passes every check needs no repair.
    if (acceptedInstallation()) return false;
    return loadFailedUpdate().version != release.version;
}

std::string Launcher::versionFloor() const {
    // Result is the highest of the launcher's own version, the recorded floor, and the versions in
    // the state and failure records; blank versions are ignored.
    std::string floor = settings_.launcherVersion;
    auto raise = [&](const std::string& version) {
        if (!trim(version).empty() && newerVersion(version, floor)) floor = version;
    };
    if (const auto text = files::readFile(versionFloorPath())) raise(decodeVersionFloor(*text).version);
    // The records themselves count too (an installation made before the floor was kept).
    raise(loadUpdateState().version);
    raise(loadFailedUpdate().version);
    return floor;
}

FailedUpdate Launcher::loadFailedUpdate() const {
    const auto text = files::readFile(failedUpdatePath());
    return text ? decodeFailedUpdate(*text) : FailedUpdate{};
}

void Launcher::recordFailedUpdate(const UpdateState& state) const {
    files::makeDirectories(updatesDir());
    // The digest is stored in lower case for later comparisons.
    files::writeFile(failedUpdatePath(), encodeFailedUpdate({state.version, lower(state.sha256)}));
    raiseVersionFloor(state.version);
}

std::optional<UpdateState> Launcher::acceptedInstallation() const {
    UpdateState state = loadUpdateState();
    // Each check below rejects the record: no version or path, file gone, digest changed, version
    // not newer than this launcher, or the same file already failed.
    if (state.version.empty() || state.scriptPath.empty()) return std::nullopt;
    if (!exists(state.scriptPath)) return std::nullopt;
    const auto digest = fileSHA256(state.scriptPath);
    if (!digest.ok() || !sameDigest(digest.value(), state.sha256)) return std::nullopt;
    // An update equal to or older than the carried program is ignored, so the carried program runs
    // instead.
    if (!newerVersion(state.version, settings_.launcherVersion)) return std::nullopt;
    // The very file that already failed its probes here is not tried again.
    const FailedUpdate failed = loadFailedUpdate();
    // Both version and digest must match the failure record, so a different file under the same
    // version is still tried.
    if (failed.version == state.version && sameDigest(digest.value(), failed.sha256)) return std::nullopt;
    return state;
}

std::string Launcher::installedAppVersion() const {
    const auto accepted = acceptedInstallation();
    return accepted ? accepted->version : settings_.launcherVersion;
}

std::string Launcher::cachedPayloadPath() const {
    const auto accepted = acceptedInstallation();
    return accepted ? accepted->scriptPath : std::string();
}

// ---- Release check and installation --------------------------------------------------------

Result<std::optional<ReleaseInfo>> Launcher::fetchLatestRelease() {
    using R = Result<std::optional<ReleaseInfo>>;
    HttpRequest request;
    // Asks for the single newest enabled release of this channel and platform, ordered by
    // publication time.
    request.url = settings_.baseUrl +
                  "/rest/v1/app_releases?select=id,version,payload_gzip_b64,payload_sha256,payload_chunk_count,"
                  "launcher_min_version,release_notes,mandatory,published_at,signature&channel=eq." +
                  std::string(kReleaseChannel) + "&platform=eq." +
                  settings_.platform + "&enabled=eq.true&order=published_at.desc&limit=1";
    request.headers = {{"apikey", settings_.apiKey}, {"Accept", "application/json"}};
    request.timeout = settings_.releaseTimeout;
    request.bodyLimit = kReleaseBodyLimit;
    auto response = platform_.httpGet(request);
    if (!response.ok()) return R::failure(response.error());
    // Size is checked before status, so an oversized error page is reported as too large rather
    // than as its HTTP code.
    if (const std::string refused = overLimit(response.value(), request.bodyLimit); !refused.empty()) {
        return R::failure(refused);
    }
    if (response.value().status < 200 || response.value().status > 299) {
        return R::failure("update service HTTP " + std::to_string(response.value().status));
    }
    auto rows = decodeReleases(response.value().body);
    if (!rows.ok()) return R::failure(rows.error());
    // No matching release is a success with no value; otherwise only the first row is used.
    if (rows.value().empty()) return R::success(std::nullopt);
    return R::success(std::move(rows.value().front()));
}

Result<std::string> Launcher::fetchPayloadChunks(int64_t releaseId, int64_t expectedCount) {
    using R = Result<std::string>;
    // A non-positive id or count is refused before any request is sent.
    if (releaseId <= 0 || expectedCount <= 0) return R::failure("payload metadata inválido");
    HttpRequest request;
    request.url = settings_.baseUrl + "/rest/v1/app_release_payload_chunks?select=chunk_index,data&release_id=eq." +
                  std::to_string(releaseId) + "&order=chunk_index.asc";
    request.headers = {{"apikey", settings_.apiKey}, {"Accept", "application/json"}};
    request.timeout = settings_.chunkTimeout;
    request.bodyLimit = kChunkBodyLimit;
    auto response = platform_.httpGet(request);
    if (!response.ok()) return R::failure(response.error());
    if (const std::string refused = overLimit(response.value(), request.bodyLimit); !refused.empty()) {
        return R::failure(refused);
    }
    if (response.value().status < 200 || response.value().status > 299) {
        return R::failure("payload service HTTP " + std::to_string(response.value().status));
    }
    auto rows = decodeChunks(response.value().body);
    if (!rows.ok()) return R::failure(rows.error());
    const auto& chunks = rows.value();
    // The count must match exactly, and each index must equal its position, so gaps, duplicates
    // and reordering all fail. Example: indexes 0, 1, 1 with count 3 fail at position 2.
    if (static_cast<int64_t>(chunks.size()) != expectedCount) {
        return R::failure("payload incompleto: " + std::to_string(chunks.size()) + "/" +
                          std::to_string(expectedCount) + " partes");
    }
    std::string joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].chunkIndex != static_cast<int64_t>(i)) return R::failure("ordem do payload inválida");
        joined += chunks[i].data;
    }
    return R::success(std::move(joined));
}

Result<std::string> Launcher::installPayload(const ReleaseInfo& release, const std::string& payload) {
    using R = Result<std::string>;
    // A payload passed in, such as one joined from chunks, takes precedence; the inline field is
    // the fallback.
    std::string text = trim(payload);
    if (text.empty()) text = trim(release.payloadGzipB64);
    const std::string expected = lower(trim(release.payloadSha256));
    if (text.empty() || expected.empty()) return R::failure("payload ausente");

    std::string b64error;
    const auto compressed = base64_decode(text, &b64error);
    if (!compressed) return R::failure(b64error);
    // Decompressed size is capped at kPayloadLimit, and the digest is taken over the decompressed
    // content, not the base64 text.
    auto content = gunzipLimited(*compressed, kPayloadLimit);
    if (!content.ok()) return R::failure(content.error());
    const std::string digest = sha256Hex(content.value());
    if (digest.empty()) return R::failure("sha256 unavailable");
    if (!sameDigest(digest, expected)) return R::failure("SHA-256 do payload inválido");

    // The version becomes part of a file name: nothing may lead out of the folder.
    if (release.version.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos) {
        return R::failure("versão do payload inválida: " + release.version);
    }
    // Never below what was installed here before, even when that file is gone or damaged.
    if (const std::string floor = versionFloor(); !newerVersion(release.version, floor) && !repairsInstallation(release)) {
        return R::failure("versão " + release.version + " não é mais nova que a " + floor + " já instalada");
    }
    const std::string dir = updatesDir();
    if (!files::makeDirectories(dir)) return R::failure("não foi possível criar a pasta " + dir);
    const std::string target =
        files::join(dir, "nimbra-fiscal-" + release.version + std::string(files::kExecutableSuffix));
    // The content goes to a .part file first, and the target is removed just before the rename, so
    // an existing file for the same version is replaced.
    const std::string part = target + ".part";
    if (std::string err = files::writeFile(part, content.value()); !err.empty()) {
        files::remove(part);  // a partly written file is of no use to anyone
        return R::failure("write " + part + ": " + err);
    }
    files::remove(target);
    if (std::string err = files::rename(part, target); !err.empty()) {
        return R::failure("rename " + part + ": " + err);
    }
    if (!files::makeExecutable(target)) return R::failure("chmod " + target + " failed");
    // State is recorded only once the file is in place and executable.
    saveUpdateState(release.version, target, digest);
    return R::success(target);
}

std::string Launcher::signatureProblem(const ReleaseInfo& release) const {
    // With no configured keys, no signature is checked at all.
    if (settings_.releasePublicKeys.empty()) return {};
    if (trim(release.signature).empty()) return "assinatura ausente";
    // Rebuilt from what this launcher is and asks for: a signature made for another
    // version, platform or channel covers another text.
    const auto message = release_signing_message({release.version, settings_.platform, std::string(kReleaseChannel),
                                                  release.payloadSha256, release.launcherMinVersion, release.mandatory});
    // Tried against each configured key; a message that cannot be built counts as an invalid
    // signature.
    if (!message || !verifyWithAnyKey(settings_.releasePublicKeys, *message, trim(release.signature))) {
        return "assinatura inválida";
    }
    return {};
}

void Launcher::tryAutoUpdate() {
    auto checked = fetchLatestRelease();
    if (!checked.ok()) {
        updateLog("check failed: " + checked.error());
        return;
    }
    if (!checked.value()) return;
    const ReleaseInfo& release = *checked.value();
    // Not newer than the floor: nothing to do. A version that failed its probes here counts
    // as installed, and so does one whose file was damaged or removed since.
    const std::string floor = versionFloor();
    if (!newerVersion(release.version, floor) && !repairsInstallation(release)) {
        // Logged only when the release is strictly older than the floor and the floor is above
        // what will run, so an equal release stays quiet.
        if (newerVersion(floor, release.version) && newerVersion(floor, installedAppVersion())) {
            updateLog("release not newer than the version floor refused: " + release.version + " (floor " + floor + ")");
        }
        return;
    }

    // Checked before anything in the row is acted on, the launcher box included.
    if (const std::string problem = signatureProblem(release); !problem.empty()) {
        updateLog("release signature refused: " + release.version + ": " + problem);
        return;
    }

    // A release that needs a newer launcher is skipped, and the user is told only when it is
    // mandatory.
    if (!trim(release.launcherMinVersion).empty() &&
        newerVersion(release.launcherMinVersion, settings_.launcherVersion)) {
        updateLog("release needs newer launcher: " + release.version);
        if (release.mandatory) messageBox(kDisplayName, kTextNeedsNewLauncher, kIconInformation);
        return;
    }
    if (trim(release.payloadSha256).empty()) {
        updateLog("release without app payload: " + release.version);
        return;
    }
    std::string payload;
    // A positive chunk count means the payload is fetched separately; otherwise the inline field
    // is used.
    if (release.payloadChunkCount > 0) {
        auto chunks = fetchPayloadChunks(release.id, release.payloadChunkCount);
        if (!chunks.ok()) {
            updateLog("payload chunks failed: " + chunks.error());
            return;
        }
        payload = std::move(chunks.value());
    } else {
        payload = trim(release.payloadGzipB64);
    }
    if (payload.empty()) {
        updateLog("empty payload: " + release.version);
        return;
    }
    auto installed = installPayload(release, payload);
    if (!installed.ok()) {
        updateLog("payload install failed: " + installed.error());
    } else {
        updateLog("payload installed: " + release.version);
    }
}

// ---- Start -------------------------------------------------------------------------------

void Launcher::run(const CarriedFiles& carried) {
    // The update check runs first, so a release installed now is already a candidate below; its
    // failures are only logged.
    tryAutoUpdate();

    const std::string runtime = runtimeDir();
    if (!files::makeDirectories(runtime)) {
        messageBox(kDisplayName, kTextFolderFailed, kIconError);
        return;
    }
    if (!carried.program) {
        messageBox(kDisplayName, kTextLoadFailed, kIconError);
        return;
    }
    const std::string carriedPath = files::join(runtime, carriedProgramName());
    // Without the carried program on disk there is no fallback, so start stops here.
    if (!writeProgram(carriedPath, *carried.program).empty()) {
        messageBox(kDisplayName, kTextWriteFailed, kIconError);
        return;
    }
    // The logo is written without checking the result.
    if (carried.logo) files::writeFile(files::join(runtime, "nimbra_logo.png"), *carried.logo);

    const auto chosen = chooseProgram(carriedPath);
    // chooseProgram has already shown any message to the user.
    if (!chosen) return;

    ProcessSpec spec;
    spec.program = chosen->program;
    spec.workingDirectory = runtime;
    // Only the application receives the version variable, unlike the probes.
    spec.environment = childEnvironment(chosen->runtime, true).entries();
    if (std::string err = platform_.startDetached(spec); !err.empty()) {
        messageBox(kDisplayName, std::string(kTextStartFailed) + err, kIconError);
    }
}

std::string Launcher::failedProbe(const std::string& program, RuntimeChoice& runtime) {
    // runtime is overwritten even when a probe fails, leaving whatever findRuntime returned.
    runtime = findRuntime(program);
    if (!runtime.found) return "runtime";
    if (!dependenciesReady(program, runtime)) return "components";
    return {};
}

std::optional<Launcher::Chosen> Launcher::chooseProgram(const std::string& carriedPath) {
    Chosen chosen;
    // The accepted update is tried first; if it fails a probe, chosen.runtime is overwritten by
    // the carried program's probes.
    const std::optional<UpdateState> installed = acceptedInstallation();
    std::string updateFailure;
    if (installed) {
        updateFailure = failedProbe(installed->scriptPath, chosen.runtime);
        if (updateFailure.empty()) {
            chosen.program = installed->scriptPath;
            return chosen;
        }
    }
    const std::string carriedFailure = failedProbe(carriedPath, chosen.runtime);
    if (!carriedFailure.empty()) {
        // Both fail: the computer lacks something, so the update is not blamed.
        messageBox(kDisplayName, carriedFailure == "runtime" ? kTextRuntimeMissing : kTextComponentsMissing,
                   kIconWarning);
        return std::nullopt;
    }
    // The update is blamed only here, once the carried program passed. Recording it raises the
    // floor as well, so the same version is not fetched again.
    if (installed) {
        updateLog("installed update failed the " + updateFailure + " probe: " + installed->version + ", starting " +
                  settings_.launcherVersion);
        recordFailedUpdate(*installed);
    }
    chosen.program = carriedPath;
    return chosen;
}

}  // namespace nimbra::launcher
