/*
 * Works out how a package is started: its kind from the first bytes, its file name, and the
 * program and parameter string for NSIS or msiexec. Forwarded program arguments pass through the
 * escape function of their installer before plan_installer_launch joins everything into one
 * string. The functions share no state, and the last two turn failure codes into text.
 */
#include "updater/installer.hpp"

#include <cstring>

namespace solvari_lib::updater {

std::optional<PackageKind> detect_package_kind(std::string_view b) {
    // Does no bounds check of its own: each test below compares the size first and relies on && to
    // stop there.
    const auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() >= 4 && b[0] == 'P' && b[1] == 'K' &&
        ((at(2) == 3 && at(3) == 4) || (at(2) == 5 && at(3) == 6) || (at(2) == 7 && at(3) == 8)))
        return PackageKind::Zip;
    if (b.size() >= 8 && b.substr(0, 6) == "PK00PK" && at(6) == 3 && at(7) == 4) return PackageKind::Zip;
    if (b.size() >= 2 && b[0] == 'M' && b[1] == 'Z') return PackageKind::Nsis;
    static const unsigned char cfb[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (b.size() >= 8 && std::string_view(reinterpret_cast<const char*>(cfb), 8) == b.substr(0, 8))
        return PackageKind::Msi;
    return std::nullopt;
}

std::string temp_folder_prefix(std::string_view package_name, std::string_view version) {
    return std::string(package_name) + "-" + std::string(version) + "-updater-";
}

std::string installer_file_name(std::string_view package_name, std::string_view version, PackageKind kind) {
    return std::string(package_name) + "-" + std::string(version) + "-installer" +
           (kind == PackageKind::Msi ? ".msi" : ".exe");
}

std::string escape_nsis_argument(std::string_view arg) {
    // An empty argument needs quotes to survive as an argument at all. A slash also brings them,
    // so a forwarded /S arrives as "/S" in quotes.
    const bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    // Length of the backslash run just before the current character. Only a run that meets a quote
    // is doubled: one backslash and a quote become three backslashes and a quote, while C:\x stays
    // as it is.
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            out += c;
            continue;
        }
        if (c == '"') out.append(backslashes + 1, '\\');  // doubles the run, plus one for the quote
        backslashes = 0;
        out += c;
    }
    if (quote) {
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

// The result is placed inside the quoted LAUNCHAPPARGS value, where a literal quote is written as
// two. The four quotes for an empty argument therefore stand for an empty quoted pair, and a quote
// within the text becomes four as well.
std::string escape_msi_argument(std::string_view arg) {
    if (arg.empty()) return "\"\"\"\"";
    if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
    std::string s;
    for (char c : arg) {
        if (c == '"') s += "\"\"\"\"";
        else s += c;
    }
    // An option keeps its name outside the quotes and only the part after the first equals sign is
    // wrapped: --name=a b becomes --name=""a b"".
    if (!s.empty() && s[0] == '-') {
        if (const size_t eq = s.find('='); eq != std::string::npos)
            return s.substr(0, eq) + "=\"\"" + s.substr(eq + 1) + "\"\"";
    }
    return "\"\"" + s + "\"\"";
}

LaunchPlan plan_installer_launch(const LaunchInputs& in) {
    std::vector<std::string> params;
    LaunchPlan plan;
    if (in.kind == PackageKind::Msi) {
        plan.program = in.system_root ? *in.system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
        params.push_back("/i");
        params.push_back("\"" + in.installer_path + "\"");
        params.push_back(in.mode == InstallMode::BasicUi ? "/qb+" : in.mode == InstallMode::Quiet ? "/quiet" : "/passive");
        params.push_back("/promptrestart");
        for (const auto& a : in.installer_args) params.push_back(a);
        if (in.relaunch) {
            params.push_back("AUTOLAUNCHAPP=True");
            std::string joined;
            for (size_t i = 0; i < in.program_args.size(); ++i)
                joined += (i ? " " : "") + escape_msi_argument(in.program_args[i]);
            // The arguments a b and c give LAUNCHAPPARGS="""a b"" c".
            params.push_back("LAUNCHAPPARGS=\"" + joined + "\"");
        }
    } else {
        plan.program = in.installer_path;
        if (in.mode == InstallMode::Quiet) params.push_back("/S");
        if (in.mode == InstallMode::Passive) params.push_back("/P");
        params.push_back("/UPDATE");
        if (in.relaunch) {
            if (in.mode != InstallMode::BasicUi) params.push_back("/R");
            params.push_back("/ARGS");
            for (const auto& a : in.program_args) params.push_back(escape_nsis_argument(a));
        }
        for (const auto& a : in.installer_args) params.push_back(a);
    }
    // Joining adds no quotes, so each entry must already be in its final form. Passive mode with
    // relaunch and the argument x y gives /P /UPDATE /R /ARGS "x y".
    for (size_t i = 0; i < params.size(); ++i) plan.parameters += (i ? " " : "") + params[i];
    return plan;
}

std::string shell_execute_error_text(long result) {
    switch (result) {
        case 0: return "the system is out of memory or resources";
        case 2: return "The system cannot find the file specified. (os error 2)";
        case 3: return "The system cannot find the path specified. (os error 3)";
        case 5: return "Access is denied. (os error 5)";
        case 8: return "Not enough memory resources are available to process this command. (os error 8)";
        case 11: return "An attempt was made to load a program with an incorrect format. (os error 11)";
        case 26: return "a sharing violation occurred";
        case 27:
        case 31: return "no application is associated with the installer";
        case 28:
        case 29:
        case 30: return "the DDE transaction failed";
        case 32: return "the specified DLL was not found";
        default: return "ShellExecuteW failed with code " + std::to_string(result);
    }
}

// The message is copied at once, since a later strerror call may overwrite its buffer.
std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace solvari_lib::updater
