// Builders and fixtures of the editing tests.
#include "EditTestSupport.h"

#include "ui/WindowController.h"

#include <cstdlib>

namespace edittest {

// Builds address book entries in one call each and holds the set-up and clean-up the editing tests
// share. The builders leave an optional field unset when its argument is empty, so a test can tell
// a missing number from a given one. DialogTest installs a scripted alert presenter and an
// observer-free state around each test, and TempDir gives a folder that goes away with the object.
std::shared_ptr<ab::PersonalEntry> person(std::uint16_t id, const std::string& name, const std::string& fax,
                                          const std::string& mail) {
    auto p = std::make_shared<ab::PersonalEntry>();
    p->setIdentifier(id);
    p->setName(name);
    if (!fax.empty())
        p->setFaxNumber(fax);
    if (!mail.empty())
        p->setEmailAddress(mail);
    return p;
}

std::shared_ptr<ab::GroupEntry> group(std::uint32_t catalog, std::uint16_t id, const std::string& name,
                                      std::vector<std::uint16_t> members) {
    auto g = std::make_shared<ab::GroupEntry>();
    // A catalog other than the fax and e-mail group ones ends up as a PC-fax group.
    if (catalog == ab::CatalogFaxGroup)
        g->setAsFaxGroup();
    else if (catalog == ab::CatalogEmailGroup)
        g->setAsEmailGroup();
    else
        g->setAsPCFaxGroup();
    g->setIdentifier(id);
    g->setName(name);
    for (std::uint16_t m : members)
        g->addGroupMember(m);
    return g;
}

std::shared_ptr<ab::LocalPersonalEntry> pcPerson(std::uint16_t id, const std::string& name, const std::string& fax) {
    auto p = std::make_shared<ab::LocalPersonalEntry>();
    p->setIdentifier(id);
    p->setName(name);
    if (!fax.empty())
        p->setFaxNumber(fax);
    return p;
}

std::shared_ptr<ab::ServerEntry> server(std::uint16_t id, const std::string& name, std::uint8_t type,
                                        std::uint16_t port, const std::string& password) {
    auto s = std::make_shared<ab::ServerEntry>();
    s->setIdentifier(id);
    s->setName(name);
    s->setTypeOfServer(type);
    s->setAddress(std::string("files.example"));
    // The share name is set for SMB servers alone; other types keep it unset.
    if (type == ab::ServerEntry::SMBComputer)
        s->setShareName(std::string("share"));
    s->setPortNumber(port);
    if (!password.empty())
        s->setPassword(password);
    return s;
}

void DialogTest::SetUp() {
    alerts = std::make_shared<ui::ScriptedAlertPresenter>();
    ui::setAlertPresenter(alerts);
    // With grouping by event off, a test can count the groups that the code opens itself.
    undo.setGroupsByEvent(false);
}

// The observer and presenter are static state that outlives the fixture, so an observer whose
// lambda captured a test's locals must be gone before the next test. The undo records aimed at the
// manager's two targets are dropped while the manager still exists.
void DialogTest::TearDown() {
    ui::WindowController::setModalObserver(nullptr);
    ui::setAlertPresenter(nullptr);
    undo.removeAllActionsWithTarget(manager.deviceTarget());
    undo.removeAllActionsWithTarget(manager.localTarget());
}

void DialogTest::fill(QLineEdit* field, const std::string& text) {
    ASSERT_NE(field, nullptr);
    field->setText(QString::fromStdString(text));
}

// Gives an empty string when no alert was shown.
std::string DialogTest::lastAlert() const {
    auto shown = alerts->shown();
    return shown.empty() ? std::string() : shown.back().alert.message;
}

TempDir::TempDir() {
    char templ[] = "/tmp/velmora-edit-XXXXXX";
    // If the folder cannot be made, m_path stays empty and the destructor removes nothing.
    if (mkdtemp(templ))
        m_path = templ;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ec);
}

} // namespace edittest
