// Started with no arguments by the program that drops Temp/Temp.jpg beside us;
// the exit status and one line on standard error tell it how the run went.
// --help and --version answer a person; any other argument is refused before
// anything is read or written.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include <hueframe/runtime/console.h>
#include <hueframe/runtime/run_guard.h>
#include "app/exit_status.h"
#include "app/frmDIBSection.h"
#include "hueframe_version.h"

namespace hueframe::app {

namespace console = runtime::console;

namespace {

constexpr std::string_view kProgramName = "hueframe";
constexpr std::string_view kUsage = "Usage: hueframe [--help | --version]\n";

void report(const char* text, std::int32_t number, const std::string& source,
            const std::string& description) {
    try {
        console::writeError(std::string(text) + ": error " + std::to_string(number) + " (" +
                            source + "): " + description + "\n");
    } catch (const std::bad_alloc&) {
        // Putting the line together took memory a run out of memory may not
        // have: the same line, in pieces.
        char digits[16];
        const int length = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(number));
        for (const std::string_view piece :
             {std::string_view(text), std::string_view(": error "),
              std::string_view(digits, length > 0 ? static_cast<std::size_t>(length) : 0),
              std::string_view(" ("), std::string_view(source), std::string_view("): "),
              std::string_view(description), std::string_view("\n")})
            console::writeError(piece);
    }
}

// The usage and the program-folder contract, with this program's own folder.
std::string helpText() {
    std::string folder;
    try {
        folder = runtime::programFolder();
    } catch (const runtime::RaisedError&) {
        folder = "the executable's folder";
    }
    const std::string temp = std::string("Temp") + runtime::kPathSeparator;
    std::string text(kUsage);
    text += "  --help, -h   print this and exit\n";
    text += "  --version    print the version and exit\n\n";
    text += "Run with no arguments, from any current folder, it converts the picture\n";
    text += temp + "Temp.jpg (JPEG, BMP, PNG or GIF) in its program folder,\n";
    text += "  " + folder + "\n";
    text += "into " + temp + "Temp_mono.jpg, a 629 x 561 greyscale JPEG, and deletes\n";
    text += "its intermediate " + temp + "Temp.bmp. The input is never changed.\n";
    text += "Exit status: 0 done; 2 bad arguments; 3 no work folder or input; 4 not a\n";
    text += "picture, or corrupt; 5 too large; 6 work folder not writable; 7 encoder\n";
    text += "library missing; 8 encoder failed; 9 Temp.bmp not deleted; 1 internal fault.\n";
    text += "On failure one line on standard error says why.\n";
    return text;
}

// The run, its report and its exit status; the window and all it made are
// gone when this returns.
int runOnce() {
    try {
        frmDIBSection form;  // creating the window runs its load step: the run
        form.Form_Load();
        if (const auto& error = form.LastError())
            report(frmDIBSection::EndText(error->number()), error->number(), error->source(),
                   error->description());
        return form.ExitStatus();
    } catch (const runtime::RaisedError& e) {
        // The window or its canvas could not be made.
        report(frmDIBSection::EndText(e.number()), e.number(), e.source(), e.description());
        return e.number() == runtime::err::kOutOfMemory ? exit_status::kTooLarge
                                                        : exit_status::kInternalFault;
    } catch (const std::bad_alloc&) {
        // As above, for want of memory; the texts fit the strings' own storage.
        report(frmDIBSection::EndText(runtime::err::kOutOfMemory), runtime::err::kOutOfMemory,
               std::string(runtime::kFallbackProgramName), "Out of memory");
        return exit_status::kTooLarge;
    } catch (const std::exception& e) {
        report(frmDIBSection::EndText(0), 0, runtime::exeName(), e.what());
    }
    return exit_status::kInternalFault;
}

int convert() {
    const int status = runOnce();
#ifdef HUEFRAME_LEAK_CHECK
    // Everything the run made is gone by now; what the platform still counts leaked.
    if (const std::size_t alive = runtime::liveObjects(); alive != 0) {
        std::fprintf(stderr, "Leak check: %zu platform objects still alive\n", alive);
        return exit_status::kInternalFault;
    }
#endif
    return status;
}

// An answer on standard output that could not be written all fails, as the
// standard tools fail: a line on standard error, where that can be written,
// and status 1.
int answer(const std::string& text) {
    std::string failure;
    if (console::writeOut(text, &failure)) return exit_status::kSuccess;
    console::writeError(std::string(kProgramName) + ": write error: " + failure + "\n");
    return exit_status::kInternalFault;
}

}  // namespace

// The whole program: main() only calls it.
int run(int argc, char** argv) {
    // A closed pipe or the file-size limit fails a write, which then ends the
    // run through its error path, instead of killing the process.
    runtime::ignoreWriteSignals();
    if (argc <= 1) return convert();
    const std::string_view argument = argv[1];
    if (argc == 2 && (argument == "--help" || argument == "-h")) return answer(helpText());
    if (argc == 2 && argument == "--version")
        return answer(std::string(kProgramName) + " " + HUEFRAME_VERSION + "\n");
    // An option alone is answered above: after one, the next argument is the
    // unexpected one.
    const bool option = argument == "--help" || argument == "-h" || argument == "--version";
    const std::string_view unexpected = option ? std::string_view(argv[2]) : argument;
    console::writeError(std::string(kProgramName) + ": unexpected argument '" +
                        std::string(unexpected) + "'\n" + std::string(kUsage));
    return exit_status::kUsage;
}

}  // namespace hueframe::app

int main(int argc, char** argv) { return hueframe::app::run(argc, argv); }
