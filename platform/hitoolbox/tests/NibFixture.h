// A layout folder in a temporary folder, made from .ui texts, for the window tests.
#pragma once

#include "hitoolbox/Windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::hitoolbox::test {

// One control of a test window: class, signature, id, command (may be empty), extra XML.
inline std::string control(const std::string& cls, const std::string& sig, int id,
                           const std::string& command = {}, const std::string& extra = {}) {
    // One counter for the whole program gives each widget its own object name: w1, w2 and so on.
    static int n = 0;
    std::string xml = "<item><widget class=\"" + cls + "\" name=\"w" + std::to_string(++n) + "\">";
    // The stdset="0" mark makes the form loader store a dynamic property instead of calling a
    // setter of the widget class.
    xml += "<property name=\"signature\" stdset=\"0\"><string>" + sig + "</string></property>";
    xml += "<property name=\"controlId\" stdset=\"0\"><number>" + std::to_string(id) + "</number></property>";
    if (!command.empty())
        xml += "<property name=\"command\" stdset=\"0\"><string>" + command + "</string></property>";
    // The extra text lands inside the widget element and is not escaped, so it must be complete
    // XML such as a property element.
    return xml + extra + "</widget></item>";
}

inline std::string windowUi(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ui version=\"4.0\"><class>W</class>"
           "<widget class=\"QWidget\" name=\"W\"><property name=\"geometry\"><rect><x>0</x><y>0</y>"
           "<width>300</width><height>200</height></rect></property>"
           "<layout class=\"QVBoxLayout\" name=\"l\">" + items + "</layout></widget></ui>";
}

// Each instance has a folder of its own, removed with everything in it at the end. A window's text
// must be added before it is opened.
class NibFolder {
public:
    NibFolder() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char templ[] = "/tmp/hitoolbox-nib-XXXXXX";
        m_root = mkdtemp(templ);
        std::filesystem::create_directory(m_root / "main");
    }
    ~NibFolder() { std::filesystem::remove_all(m_root); }
    void add(const std::string& window, const std::string& ui) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a later open reads it.
        std::ofstream(m_root / "main" / (window + ".ui")) << ui;
    }
    const std::filesystem::path& resources() const { return m_root; }
    WindowRef open(const std::string& window) {
        IBNibRef nib = nullptr;
        EXPECT_EQ(CreateNibReferenceInFolder(m_root, "main", &nib), noErr);
        WindowRef w = nullptr;
        EXPECT_EQ(CreateWindowFromNib(nib, window, &w), noErr);
        // The window does not need the reference once it is built. Disposing of the window is left
        // to the caller.
        DisposeNibReference(nib);
        return w;
    }

private:
    std::filesystem::path m_root;
};

} // namespace velmora::hitoolbox::test
