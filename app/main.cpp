// Started with no arguments by the program that drops Temp/Temp.jpg beside us;
// the exit status and one line on standard error tell it how the run went.
#include <cstdio>
#include <exception>

#include "app/exit_status.h"
#include "app/frmDIBSection.h"

namespace {
void report(const char* text, std::int32_t number, const std::string& source,
            const std::string& description) {
    std::fprintf(stderr, "%s: error %d (%s): %s\n", text, static_cast<int>(number), source.c_str(),
                 description.c_str());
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
    } catch (const platform::RaisedError& e) {
        // The window or its canvas could not be made.
        report(frmDIBSection::EndText(e.number()), e.number(), e.source(), e.description());
        return e.number() == platform::err::kOutOfMemory ? exit_status::kTooLarge
                                                         : exit_status::kInternalFault;
    } catch (const std::exception& e) {
        report(frmDIBSection::EndText(0), 0, "", e.what());
    }
    return exit_status::kInternalFault;
}
}  // namespace

int main() {
    const int status = runOnce();
#ifdef HUEFRAME_LEAK_CHECK
    // Everything the run made is gone by now; what the platform still counts leaked.
    if (const std::size_t alive = platform::liveObjects(); alive != 0) {
        std::fprintf(stderr, "Leak check: %zu platform objects still alive\n", alive);
        return exit_status::kInternalFault;
    }
#endif
    return status;
}
