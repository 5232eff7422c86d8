// The server destination dialog, with one change flag per field.
#include "edit/EntryEditControllers.h"

#include "edit/EditCommon.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>
#include <cctype>

namespace velmora::dialbook::edit {

namespace {

// Field object names by tag (1 to 9); the tag less one is the field's change flag.
constexpr const char* kFieldsByTag[] = {nullptr,          "idTextField",       "nameTextField",
                                        "addressTextField", "shareNameTextField", "pathTextField",
                                        "userNameTextField", "passwordTextField", "pswConfirmTextField",
                                        "portNumberTextField"};

// The text fields Done stores as typed, in the columns' order: their limits and their values
// on opening (an FTP server's share field stays empty). The name and password fields have
// rules of their own. They are the fields of tags 3 to 6, in tag order.
constexpr EntryField kTextFields[] = {
    {"addressTextField", "Server Name/IP Address", 64},
    {"shareNameTextField", "Share Name", 32},
    {"pathTextField", "Path", 96},
    {"userNameTextField", "Login Name", 97},
};

} // namespace

// Reads the number at the start of the text: leading blanks are skipped and the first other
// character ends it, so " 80a" gives 80 and an empty text gives 0. The value is capped at 65536
// after each digit, so a long input cannot overflow: the largest step is 65536 * 10 + 9. "99999"
// therefore gives 65536, just above the highest port, and done refuses it.
std::int32_t ServerEditController::parsePort(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    std::int32_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<std::int32_t>(65536, value * 10 + (text[i] - '0'));
    return value;
}

ServerEditController::ServerEditController() : EntryDialog("ServerAddress") { window(); }

ServerEditController::~ServerEditController() = default;

void ServerEditController::windowDidLoad() {
    auto id = std::make_shared<NumberFormatter>();
    id->setValueRange(1, 32);
    ui::FormatterBinding::attach(field("idTextField"), id);
    // The limits come from the same table that fills and stores these fields, so a field added
    // there is covered in all three places.
    for (const EntryField& f : kTextFields)
        limitField(field(f.name), f.limit);
    for (const char* name : {"nameTextField", "passwordTextField", "pswConfirmTextField"})
        limitField(field(name), 32);
    ui::FormatterBinding::attach(field("portNumberTextField"), std::make_shared<PortFormatter>());
    connectAction("doneButton", [this] { done(); });
    connectCancelAction("cancelButton", [this] { cancel(); });
    connectAction("smbRadioButton", [this] { serverTypeChanged(); });
    connectAction("ftpRadioButton", [this] { serverTypeChanged(); });
    connectAction("useDefultPortCheckButton", [this] { useDefultPortNumber(); });
    connectAction("specifyIdCheckBox", [this] { specifyAnAddressNumber(); });
    // Tag 0 has no field, so the loop starts at 1. Each field's action leads to done, and each
    // edit reports its tag.
    for (int tag = 1; tag <= 9; ++tag) {
        connectAction(kFieldsByTag[tag], [this] { done(); });
        if (QLineEdit* edit = field(kFieldsByTag[tag]))
            QObject::connect(edit, &QLineEdit::textChanged, this, [this, tag] {
                // Filling the fields in beginEdit can raise the same signal as typing. Without
                // this test, opening an entry could compare a half-filled dialog with it.
                if (!m_filling)
                    textDidChangeWithControlTag(tag);
            });
    }
    if (QLineEdit* name = field("nameTextField"))
        name->setFocus();
}

bool ServerEditController::isSMB() const {
    auto* self = const_cast<ServerEditController*>(this);
    auto* ftp = self->field<QRadioButton>("ftpRadioButton");
    // Anything but a checked FTP button counts as SMB, including a dialog without that button.
    return !(ftp && ftp->isChecked());
}

bool ServerEditController::hasStoredPassword() const { return m_entry && !textOf(m_entry->password()).empty(); }

bool ServerEditController::passwordTouched() const {
    // With no stored password there is no placeholder to protect, so the fields are always checked
    // and whatever they hold is taken. With a stored one, only an edit of the password or its
    // confirmation counts.
    if (!hasStoredPassword())
        return true;
    return m_editFlag[FlagPassword] || m_editFlag[FlagConfirm];
}

bool ServerEditController::edit(const ab::EntryPtr& server, ab::AddressBookManager& manager, UndoManager* undo) {
    beginEdit(server, manager, undo);
    return runDialog();
}

void ServerEditController::beginEdit(const ab::EntryPtr& server, ab::AddressBookManager& manager, UndoManager* undo) {
    openWith(manager, undo);
    // An entry of another type becomes null here and the dialog opens as for a new server.
    m_entry = std::dynamic_pointer_cast<ab::ServerEntry>(server);
    m_target = m_entry;
    m_editFlag.fill(false);
    m_titleFormat = fillFormat("%@ - %%03d : %%@", {L("Server Address")});
    // Set until all fields are filled, so that the text signals leave the change flags alone.
    m_filling = true;
    auto* smb = field<QRadioButton>("smbRadioButton");
    auto* ftp = field<QRadioButton>("ftpRadioButton");
    auto* useDefault = field<QCheckBox>("useDefultPortCheckButton");
    QLineEdit* port = field("portNumberTextField");
    QLineEdit* share = field("shareNameTextField");
    if (m_entry) {
        setFieldText(field("nameTextField"), textOf(m_entry->name()));
        fillFields(kTextFields, m_entry.get());
        bool isSmbEntry = m_entry->typeOfServer() != ab::ServerEntry::FTPServer;
        // Has to follow fillFields, which also covers the share field: for an FTP server this
        // empties it again.
        setFieldText(share, isSmbEntry ? textOf(m_entry->shareName()) : std::string());
        if (share)
            share->setEnabled(isSmbEntry);
        if (ftp && smb)
            (isSmbEntry ? smb : ftp)->setChecked(true);
        // The stored password never reaches a field: a placeholder says one is stored.
        std::string placeholder = hasStoredPassword() ? kPasswordPlaceholder : "";
        setFieldText(field("passwordTextField"), placeholder);
        setFieldText(field("pswConfirmTextField"), placeholder);
        setFieldText(port, std::to_string(m_entry->portNumber()));
        // The check box is worked out from the port: an entry on the default port of its type
        // opens with the box ticked and the port field locked, any other port leaves the field
        // open.
        bool isDefault = m_entry->portNumber() == ab::ServerEntry::defaltPortWithServerType(
                                                      isSmbEntry ? ab::ServerEntry::SMBComputer : ab::ServerEntry::FTPServer);
        if (port)
            port->setEnabled(!isDefault);
        if (useDefault)
            useDefault->setChecked(isDefault);
    } else {
        for (const char* name : {"nameTextField", "addressTextField", "shareNameTextField", "pathTextField",
                                 "userNameTextField", "passwordTextField", "pswConfirmTextField"})
            setFieldText(field(name), {});
        if (smb)
            smb->setChecked(true);
        if (share)
            share->setEnabled(true);
        // The port that done accepts for SMB, the type selected just above.
        setFieldText(port, "139");
    }
    // Still within m_filling, so showing the ID is not taken for an edit. An opened entry shows
    // its own ID, a new one the free ID the manager offers.
    showDefaultId(m_entry ? m_entry->identifier() : manager.identifierOfAvailble(ab::CatalogServer));
    m_filling = false;
    refreshTitle();
}

void ServerEditController::textDidChangeWithControlTag(int tag) {
    // The ID and the name are the two fields that refresh the title, for new entries as well.
    if (tag == 1 || tag == 2)
        refreshTitle();
    // Without an opened entry there is nothing to compare with. The flags then stay false, which
    // does no harm since done and passwordTouched look at them only when there is an entry.
    if (!m_entry || tag < 1 || tag > 9)
        return;
    std::string text = fieldText(field(kFieldsByTag[tag]));
    bool changed = false;
    // The flag is worked out afresh on each edit, not just switched on. A port changed from 139 to
    // 21 and back to 139 ends up unchanged.
    switch (tag) {
    case 1: changed = fieldInt(field(kFieldsByTag[tag])) != m_entry->identifier(); break;
    // A name that was not set counts as different from any text, even an empty one.
    case 2: changed = !m_entry->name() || *m_entry->name() != text; break;
    case 3:
    case 4:
    case 5:
    // The table starts at tag 3, so tag 4 reads index 1, the share name.
    case 6: changed = fieldDiffers(kTextFields[tag - 3], *m_entry, text); break;
    case 7:
    case 8:
        // With a stored password its fields show the placeholder; only a different text is
        // a new password.
        changed = hasStoredPassword() ? text != kPasswordPlaceholder : !text.empty();
        break;
    // Compared as numbers, so "0139" and "139" are the same port.
    case 9: changed = parsePort(text) != m_entry->portNumber(); break;
    }
    m_editFlag[static_cast<size_t>(tag - 1)] = changed;
}

void ServerEditController::serverTypeChanged() {
    // Going back to the stored type clears the flag again.
    if (m_entry)
        m_editFlag[FlagType] = selectedType() != m_entry->typeOfServer();
    auto* useDefault = field<QCheckBox>("useDefultPortCheckButton");
    // A ticked default box ties the port to the type, so it follows the switch; a port entered by
    // hand stays.
    if (useDefault && useDefault->isChecked())
        setFieldText(field("portNumberTextField"), std::to_string(ab::ServerEntry::defaltPortWithServerType(selectedType())));
    // An FTP server has no share. The field is cleared and not just locked, because done reads its
    // text for the checks, the search and the stored value. Switching back to SMB unlocks it
    // empty, and done then asks for a share name.
    if (QLineEdit* share = field("shareNameTextField")) {
        share->setEnabled(isSMB());
        if (!isSMB())
            share->clear();
    }
}

void ServerEditController::useDefultPortNumber() {
    auto* useDefault = field<QCheckBox>("useDefultPortCheckButton");
    bool on = useDefault && useDefault->isChecked();
    QLineEdit* port = field("portNumberTextField");
    // Unticking the box only unlocks the field and leaves the default port in it as a starting
    // point.
    if (port)
        port->setEnabled(!on);
    if (on) {
        setFieldText(port, std::to_string(ab::ServerEntry::defaltPortWithServerType(selectedType())));
        // Qt sends textChanged only when the text really differs; the direct call brings the
        // port's flag up to date in either case.
        textDidChangeWithControlTag(9);
    }
}

void ServerEditController::specifyAnAddressNumber() {
    // The ID to fall back on is the opened entry's own or, for a new one, a free ID from the
    // manager; -1 stands in when there is no manager.
    followSpecifyIdBox(m_manager ? (m_entry ? m_entry->identifier() : m_manager->identifierOfAvailble(ab::CatalogServer))
                                 : -1);
    // Tag 1 is the ID field: this refreshes the title and the ID's change flag together.
    textDidChangeWithControlTag(1);
}

void ServerEditController::done() {
    // An opened entry with no flag set closes without a write. A new entry has no flags either, so
    // the test for m_entry is what sends it on to be stored.
    if (!m_manager || closeIfUnchanged(m_entry && std::none_of(m_editFlag.begin(), m_editFlag.end(), [](bool f) { return f; })))
        return;
    QLineEdit* idField = field("idTextField");
    QLineEdit* nameField = field("nameTextField");
    QLineEdit* addressField = field("addressTextField");
    QLineEdit* shareField = field("shareNameTextField");
    QLineEdit* pathField = field("pathTextField");
    QLineEdit* loginField = field("userNameTextField");
    QLineEdit* passwordField = field("passwordTextField");
    std::string name = fieldText(nameField), address = fieldText(addressField), share = fieldText(shareField);
    std::string path = fieldText(pathField), login = fieldText(loginField);
    std::string password = fieldText(passwordField), confirm = fieldText(field("pswConfirmTextField"));
    std::int32_t id = fieldInt(idField);
    std::int32_t port = parsePort(fieldText(field("portNumberTextField")));
    bool smb = isSMB();
    // When a stored password was left alone, both fields hold the placeholder. This one value then
    // skips the character check, the comparison with the confirmation and the store, so the
    // placeholder is not saved as a password.
    bool checkPassword = passwordTouched();

    // A share name is required for SMB only; its field is empty for an FTP server.
    if (name.empty() || address.empty() || (smb && share.empty())) {
        std::string message = L("Fill in\n\n");
        std::vector<std::string> missing;
        if (name.empty())
            missing.push_back(L("Name"));
        if (address.empty())
            missing.push_back(L("Server Name/IP Address"));
        if (smb && share.empty())
            missing.push_back(L("Share Name"));
        // The line break goes before each name but the first, so a missing name and share give
        // "Name", a break, then "Share Name" with nothing after it.
        for (size_t i = 0; i < missing.size(); ++i)
            message += (i ? "\n" : "") + missing[i];
        // The focus goes to the first missing field in the order of the message.
        selectField(name.empty() ? nameField : address.empty() ? addressField : shareField);
        showAlert(message);
        return;
    }
    // The limit matches the field's formatter. As the ID is cast to 16 bits for the lookup below,
    // it must be checked before that.
    if (refuseIdOutside(id, 32, "Address ID"))
        return;
    struct CharCheck {
        const std::string& text;
        const char* label;
        QLineEdit* field;
    };
    // Checked in this order, and the first field that fails gets the message and ends done, so the
    // user sees one error at a time.
    for (const CharCheck& c : {CharCheck{name, "Name", nameField}, CharCheck{share, "Share Name", shareField},
                               CharCheck{path, "Path", pathField}}) {
        if (refuseUnless(ab::IsAlphanumericAndSymbols(c.text), ShowCanOnlyUseAlphanumberAndSymbolsError, c.label, c.field))
            return;
    }
    if (refuseUnless(ab::IsValidIPAddress(address), ShowNetCheckError, "Server Name/IP Address", addressField))
        return;
    if (refuseUnless(ab::IsAlphanumericAndSymbols(login), ShowCanOnlyUseAlphanumberAndSymbolsError, "Login Name", loginField))
        return;
    if (checkPassword && refuseUnless(ab::IsAlphanumericAndSymbols(password), ShowCanOnlyUseAlphanumberAndSymbolsError,
                                      "Login Password", passwordField))
        return;
    // Besides 5000 to 65535, each type accepts one low port: 139 for SMB and 21 for FTP. SMB with
    // 21 is refused, as is the 0 that parsePort gives for an empty field and the 65536 it gives
    // for one too large.
    bool portOk = (port >= 5000 && port <= 65535) || (smb && port == 139) || (!smb && port == 21);
    if (!portOk) {
        showAlert(fillFormat(L("The value of %@ is illegal."), {L("Port Number")}),
                  smb ? L("Please specify Port Number within the range from 139 or 5000 to 65535 when you specify "
                          "Computer for Server Type.")
                      : L("Please specify Port Number within the range from 21 or 5000 to 65535 when you specify "
                          "Server for Server Type."));
        selectField(field("portNumberTextField"));
        return;
    }
    // Both texts are compared as typed. Changing just one of the two fields is enough to get here,
    // and it fails unless the other matches.
    if (checkPassword && password != confirm) {
        showAlert(L("Invalid Login Password."), L("Please re-enter."));
        selectField(passwordField);
        return;
    }
    // Path, login, password and port are not part of the search, so two servers that differ only
    // in their path count as the same entry.
    ab::QueryDict query{{"Name", name}, {"Server Name/IP Address", address}, {"Share Name", share}};
    ab::EntryPtr same = m_manager->findAddressEntryByQueryDict(query, ab::CatalogServer);
    if (!acceptSameEntry(same, m_entry, m_target,
                         "The same Name and Server Name/IP Address have already existed. Do you want to save them?"))
        return;
    // A free ID, or a holder that is not a server, gives null and so no entry to overwrite.
    auto holder = std::dynamic_pointer_cast<ab::ServerEntry>(
        m_manager->findAddressEntryByIdentifier(static_cast<std::uint16_t>(id), ab::CatalogServer));
    if (!acceptOverwrite(holder, m_entry, m_target))
        return;

    // The last refusal is behind this point, so a declined question leaves the book as it was.
    // Without a target a new server is created.
    if (!m_target)
        m_target = std::make_shared<ab::ServerEntry>();
    const ab::EntryPtr& target = m_target;
    m_manager->setEntryAsIntValue(target, id, "ID", m_undo, true);
    // The name is not in kTextFields, so it is compared and stored here; an unset name is always
    // written.
    if (!m_target->name() || *m_target->name() != name)
        m_manager->setEntryAsValue(target, name, "Name", m_undo, true);
    m_manager->setEntryAsIntValue(target, selectedType(), "Server Type", m_undo, true);
    storeChangedFields(kTextFields, target);
    // A password typed in (never the placeholder of a stored one) replaces the stored one; one
    // typed for a new entry also replaces that of an entry it overwrites.
    if (checkPassword && password != textOf(m_target->password()))
        m_manager->setEntryAsValue(target, password, "Password", m_undo, true);
    // Stores the parsed number and not the text, so "0139" is saved as 139.
    m_manager->setEntryAsIntValue(target, port, "Port Number", m_undo, true);
    endDialog(true);
}

} // namespace velmora::dialbook::edit
