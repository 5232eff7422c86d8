// pdehost: the print dialog.
//   pdehost [--queue NAME] [--title TEXT] [--plugin-form panel|factory] [--script FILE] FILE
// Exit status: 0 printed (or previewed), 1 cancelled, 2 bad arguments, 3 a script step failed.
#include <QDialog>

#include "FactoryForm.h"
#include "HostScript.h"
#include "PrintDialog.h"

#include "foundation/SafeLog.h"
#include "ui/MainThreadQt.h"

#include <QApplication>
#include <QDialog>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace {

// Returns 2 so that main can print the help and give the bad-arguments exit status in one
// statement.
int usage() {
    std::fprintf(stderr, "usage: pdehost [--queue NAME] [--title TEXT] [--plugin-form panel|factory] [--script FILE] FILE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    velmora::openSystemLog("pdehost");
    velmora::ui::installQtMainThreadDispatcher();

    velmora::pdehost::PrintDialog::Options options;
    std::string scriptFile;
    // Taken from Qt rather than argv, since QApplication has already removed the options it
    // handles itself, such as -style.
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        const std::string a = args[i].toStdString();
        // Guards every ++i below. An option given last, as in "pdehost a.pdf --queue", matches no
        // option branch, fails the '-' test for a document and ends in usage().
        const bool more = i + 1 < args.size();
        if (a == "--queue" && more)
            options.queue = args[++i].toStdString();
        else if (a == "--title" && more)
            options.title = args[++i].toStdString();
        else if (a == "--plugin-form" && more) {
            const std::string form = args[++i].toStdString();
            if (form != "panel" && form != "factory")
                return usage();
            // "panel" adds nothing, because the dialog tries the panel form anyway after the forms
            // listed here.
            if (form == "factory")
                options.forms.push_back(velmora::pdehost::factoryPlugInForm());
        } else if (a == "--script" && more)
            scriptFile = args[++i].toStdString();
        else if (!a.empty() && a[0] != '-' && options.file.empty())
            options.file = a;
        else
            return usage();
    }
    if (options.file.empty())
        return usage();
    std::error_code ec;
    // With the error_code overload a path that cannot be examined gives false instead of throwing.
    if (!std::filesystem::is_regular_file(options.file, ec)) {
        std::fprintf(stderr, "pdehost: %s: no such document\n", options.file.c_str());
        return 2;
    }
    options.file = std::filesystem::absolute(options.file, ec);

    // Parsed before the dialog is built, so a bad script exits with 2 and no window appears.
    std::vector<velmora::pdehost::ScriptStep> steps;
    if (!scriptFile.empty()) {
        std::ifstream in(scriptFile);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        auto parsed = in ? velmora::pdehost::parseHostScript(text.str(), &error) : std::nullopt;
        if (!parsed) {
            std::fprintf(stderr, "pdehost: %s: %s\n", scriptFile.c_str(), in ? error.c_str() : "cannot be read");
            return 2;
        }
        steps = std::move(*parsed);
    }

    velmora::pdehost::PrintDialog dialog(options);
    // Stands for cancelled until one of the two callbacks below changes it; both hold it by
    // reference, so it must outlive the event loop.
    int status = 1;
    // Connected before the window is shown and the script started, so that no finish is missed.
    QObject::connect(dialog.window(), &QDialog::finished, &app, [&](int result) {
        // A script failure sticks: if the dialog finishes after status became 3, its result does
        // not replace it.
        if (status != 3)
            status = result == QDialog::Accepted ? 0 : 1;
        app.exit(status);
    });
    dialog.window()->show();
    if (!scriptFile.empty())
        velmora::pdehost::runHostScript(dialog, std::move(steps), [&](bool ok, const std::string& error) {
            // Success leaves the status and the event loop alone; the exit then comes from the
            // dialog finishing.
            if (ok)
                return;
            std::fprintf(stderr, "pdehost: script: %s\n", error.c_str());
            status = 3;
            app.exit(3);
        });
    app.exec();
    return status;
}
