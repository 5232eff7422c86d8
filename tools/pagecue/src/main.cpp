// Pagecue: shows the manual-duplex help window whenever the print filter asks for it for this
// user. "fileid_K305fw" prints the table's key; --screenshot FILE saves a picture of the first
// window shown, closes it and ends.
#include "foundation/Bundle.h"
#include "foundation/SafeLog.h"
#include "pagecue/HelpDlg.h"
#include "pagecue/HelpRequests.h"

#include <QApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using namespace velmora;

namespace {

// The slot whose window is up. Ended by a signal (logout), the program frees it: a slot left
// marked as served would make the filter skip every later request of this user.
std::atomic<volatile filters::Wnd*> g_serving{nullptr};
static_assert(std::atomic<volatile filters::Wnd*>::is_always_lock_free);

void onTerminate(int sig) {
    if (volatile filters::Wnd* w = g_serving.exchange(nullptr)) {
        w->Show = 0;
        w->userName[0] = '\0';
        w->inUse = 0;
        w->Shown = 0;
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "fileid_K305fw") == 0) {
        std::printf("%#x", static_cast<unsigned>(filters::helpTableKey(filters::K305fw_key)));
        return 0;
    }
    std::string screenshot;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--screenshot") == 0)
            screenshot = argv[i + 1];

    auto table = filters::HelpWindowTable::attach(filters::helpTableKey(filters::K305fw_key));
    if (!table)
        return 255;
    QApplication app(argc, argv);
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        std::signal(sig, onTerminate);
    app.setQuitOnLastWindowClosed(false);
    openSystemLog("Pagecue");
    auto bundle = Bundle::mainBundle();
    const std::filesystem::path resources = bundle ? bundle->resourcesPath() : std::filesystem::path();

    int status = 0;
    pagecue::HelpRequestLoop::Hooks hooks;
    hooks.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    hooks.show = [&](int slot) {
        pagecue::HelpDlg dlg(resources);
        if (!dlg.window())
            return false;
        if (!screenshot.empty())
            dlg.onShown = [&](pagecue::HelpDlg& shown) {
                QApplication::processEvents();
                if (!shown.window()->grab().save(QString::fromStdString(screenshot), "PNG")) {
                    std::fprintf(stderr, "Pagecue: cannot save the screenshot to %s\n", screenshot.c_str());
                    status = 1;
                }
                shown.closeBtnClick();
            };
        dlg.showup(*table->slot(slot));
        dlg.close();
        return true;
    };
    hooks.serving = [](volatile filters::Wnd* slot) { g_serving.store(slot); };
    pagecue::HelpRequestLoop loop(*table, pagecue::asciiLoginName(), hooks);
    for (;;) {
        const auto outcome = loop.cycle();
        // What the window left for later deletion goes with the cycle.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!screenshot.empty() && outcome == pagecue::HelpRequestLoop::Outcome::Served)
            return status;
    }
}
