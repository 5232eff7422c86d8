// Favourites: the file, the name order, and the dialog with its list, summary and commands.
#include "twainui/FavoriteDlg.h"

#include "twainui/CautionAlert.h"
#include "twainui/RectTracker.h"
#include "twainui/ViewHosts.h"
#include "twainui/WindowTexts.h"

#include "twain/MainScanSettingDlg.h"
#include "twain/SettingsFiles.h"

#include "foundation/AtomicFile.h"
#include "foundation/Root.h"
#include "scanner/ScanUtilities.h"

#include <QListWidget>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace twainui {

namespace {

// Stores named copies of the scan settings in a binary file and manages them in a modeless dialog.
// LoadFavorite reads the file and limits its values; ShowDialog fills the list, where row 0 is the
// live settings and row i shows m_favorites[i - 1]. ListSelectChanged sets the buttons and the
// summary for the selected rows. Saving, renaming and deleting change m_favorites, rebuild the
// list and rewrite the file, while Apply copies a favourite over the live settings and informs the
// host. m_rebuilding mutes the list's selection signal while code changes the list.
constexpr OSType FAVO = fourCC("FAVO");

bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the character's length: 0x41 is 1 byte, 0xC3 starts 2,
        // 0xE3 starts 3 and 0xF0 starts 4. A stray continuation byte such as 0x80 gives 0 and
        // fails.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        // The bytes after the lead must each have 10 as their top two bits.
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        i += n;
    }
    return true;
}

// The first `limit` bytes of `s`, not cutting a character in two.
std::string cutUtf8(const std::string& s, size_t limit) {
    if (s.size() <= limit)
        return s;
    // s[end] is the first byte to be dropped. While it is a continuation byte the cut lies inside
    // a character, so it moves back. The bytes 61 C3 A9 with limit 2 step from A9 to C3 and leave
    // only 61.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) >> 6) == 2)
        --end;
    return s.substr(0, end);
}

// Only an upper bound is needed because the callers pass unsigned bytes.
template <typename T>
void limit(T& v, T high) {
    if (v > high)
        v = high;
}

std::string trimSpaces(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    // QString compares letters beyond ASCII without regard to case too, which a bytewise
    // comparison would not.
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

} // namespace

// Makes a record read from disk usable: infinity or NaN in the area or the levels rejects it as a
// whole, while an index that is too large is lowered to the last one allowed.
bool sanitizeFavoriteRecord(MAINSETTING& r) {
    for (float v : r.basicScanning.scanArea)
        if (!std::isfinite(v))
            return false;
    for (auto& channel : r.imageQuality.fValue)
        for (float v : channel)
            if (!std::isfinite(v))
                return false;
    BASICSCANNING& b = r.basicScanning;
    // The source has to be limited first, because the resolution limit below uses it as a row of
    // the table.
    limit<uint8_t>(b.nScanSource, 1);
    limit<uint8_t>(b.nImageType, 2);
    // The table holds a count, so the highest index is one less.
    limit<uint8_t>(b.nResolution, uint8_t(g_arrayResolutionValue[b.nScanSource][kResolutionCountOffered] - 1));
    limit<uint8_t>(b.nScanSize, 7);
    velmora::twain::sanitizePortSetting(b.portSetting);
    IMAGEQUALITY& q = r.imageQuality;
    limit<uint8_t>(q.nColorChannel, 3);
    IMAGEOPTIONS& o = r.imageOptions;
    limit<uint8_t>(o.nSharpness, 2);
    limit<uint8_t>(o.nDescreen, 3);
    limit<uint8_t>(o.nRotation, 3);
    for (uint8_t* w : {&o.nWidthTopBottom, &o.nWidthLeftRight, &o.nWidthBinding})
        limit<uint8_t>(*w, 20);
    return true;
}

// The file is a 4-byte version, one count byte and then entries of fixed size, each a name
// followed by the settings. A file that is too short or has another version gives an empty list.
std::vector<Favorite> decodeFavorites(std::string_view file) {
    std::vector<Favorite> out;
    if (file.size() < 5)
        return out;
    // Built with shifts, lowest byte first, so the result does not depend on the machine's byte
    // order: 01 02 00 00 is 0x0201, or 513.
    uint32_t version = uint32_t(uint8_t(file[0])) | uint32_t(uint8_t(file[1])) << 8 |
                       uint32_t(uint8_t(file[2])) << 16 | uint32_t(uint8_t(file[3])) << 24;
    if (version != g_favoriteVersion)
        return out;
    // The count byte can say up to 255, so it is capped before use.
    const int n = std::min<int>(uint8_t(file[4]), kMaxFavorites);
    size_t at = 5;
    // The size test ends the loop at an incomplete entry, so a count larger than the file really
    // holds does no more than read the whole entries present.
    for (int k = 0; k < n && at + kFavoriteEntryBytes <= file.size(); ++k, at += kFavoriteEntryBytes) {
        std::string_view raw = file.substr(at, kFavoriteNameBytes);
        // A name that fills its field has no zero byte; find then gives npos and substr takes the
        // full field.
        std::string name(raw.substr(0, raw.find('\0')));
        Favorite f;
        // A name that is not UTF-8 becomes empty but the settings are kept. encodeFavorites leaves
        // out nameless entries, so the next write drops this one.
        f.name = validUtf8(name) ? name : std::string();
        // The bytes are copied straight into the structure. The size test in the loop covers this
        // read only while kFavoriteEntryBytes is at least the name field plus sizeof(MAINSETTING).
        std::memcpy(&f.settings, file.data() + at + kFavoriteNameBytes, sizeof(MAINSETTING));
        // A rejected record is skipped alone; the entries after it are still read.
        if (sanitizeFavoriteRecord(f.settings))
            out.push_back(std::move(f));
    }
    return out;
}

std::string encodeFavorites(const std::vector<Favorite>& favorites) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(char((g_favoriteVersion >> (8 * i)) & 0xFF));
    // Holds the place of the count, which is known only after nameless and surplus entries have
    // been left out.
    out.push_back(0);
    int count = 0;
    for (const Favorite& f : favorites) {
        if (f.name.empty() || count == kMaxFavorites)
            continue;
        // Cut between characters, then padded with zeros to the fixed width. A name of exactly
        // that width gets no zero, which decodeFavorites allows for.
        std::string name = cutUtf8(f.name, kFavoriteNameBytes);
        name.resize(kFavoriteNameBytes, '\0');
        out += name;
        // The record's bytes as the settings file lays them out, without its version word.
        out += velmora::twain::encodeMainSettings(f.settings).substr(4);
        ++count;
    }
    out[4] = char(count);
    return out;
}

std::optional<std::filesystem::path> favoritesFilePath() {
    auto path = velmora::twain::settingsFilePath(g_favoriteFileName);
    // A path over 255 bytes counts as no path. The dialog then starts with an empty list and
    // writes no file.
    if (!path || path->native().size() > 255)
        return std::nullopt;
    return path;
}

std::vector<Favorite> LoadFavorite(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream bytes;
    // Never more than the largest file this can be.
    char buffer[4096];
    size_t total = 0;
    // The limit is tested before each block, so the last read may pass it by less than one buffer;
    // decodeFavorites does not look past its last entry.
    while (in && total < 5 + kFavoriteEntryBytes * 256) {
        in.read(buffer, sizeof buffer);
        bytes.write(buffer, in.gcount());
        total += size_t(in.gcount());
    }
    return decodeFavorites(bytes.str());
}

bool DumpFavorite(const std::filesystem::path& path, const std::vector<Favorite>& favorites) {
    // Atomic writing means a failure part way leaves the old file in place. Mode 0600 lets only
    // its owner read or write it.
    return velmora::writeFileAtomically(path, encodeFavorites(favorites), 0600);
}

// Orders names as people count: runs of digits compare by value, everything else byte by byte. For
// Scan 2 and Scan 10 the digit runs are 1 and 2 long, so Scan 2 comes first.
int compareNumerically(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(uint8_t(a[i])) && std::isdigit(uint8_t(b[j]))) {
            size_t i2 = i, j2 = j;
            // Leading zeros do not count, so 007 and 7 are equal and the comparison goes on after
            // them.
            while (i2 < a.size() && a[i2] == '0')
                ++i2;
            while (j2 < b.size() && b[j2] == '0')
                ++j2;
            size_t ie = i2, je = j2;
            while (ie < a.size() && std::isdigit(uint8_t(a[ie])))
                ++ie;
            while (je < b.size() && std::isdigit(uint8_t(b[je])))
                ++je;
            // Without leading zeros the longer run is the larger number. Nothing is converted to
            // an integer, so a very long number cannot overflow.
            if (ie - i2 != je - j2)
                return ie - i2 < je - j2 ? -1 : 1;
            if (int c = a.substr(i2, ie - i2).compare(b.substr(j2, je - j2)); c != 0)
                return c < 0 ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        // Compared as unsigned bytes, so non-ASCII text sorts after ASCII whether or not char is
        // signed.
        if (a[i] != b[j])
            return uint8_t(a[i]) < uint8_t(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i == a.size() && j == b.size())
        return 0;
    // One name is the beginning of the other; the shorter comes first.
    return i == a.size() ? -1 : 1;
}

// Exchange sort, which does not keep the order of names that compare equal: 2, 02, 1 becomes 1,
// 02, 2.
void SortFavorites(std::vector<Favorite>& f) {
    for (size_t i = 0; i < f.size(); ++i)
        for (size_t j = i + 1; j < f.size(); ++j)
            if (compareNumerically(f[i].name, f[j].name) > 0)
                std::swap(f[i], f[j]);
}

// ---- The dialog ----------------------------------------------------------------------------

ControlRef g_pSaveButtonControl = nullptr;

// Runs as the name field's validation callback and receives only the field, which is why the Save
// button is reached through a global.
void editTextValidator(ControlRef field) {
    if (!field)
        return;
    QString text = QString::fromStdString(GetControlText(field));
    // Length is counted in QString's UTF-16 units, not bytes, so accented letters do not shorten
    // the limit.
    if (text.size() > 32)
        SetControlText(field, text.left(32).toStdString());
    QString trimmed = text.trimmed();
    // If the name is too long even without its outer blanks, they give way to the text: two blanks
    // and 40 letters end as the first 32 letters.
    if (trimmed.size() > 32)
        SetControlText(field, trimmed.left(32).toStdString());
    qsizetype length = std::min<qsizetype>(trimmed.size(), 32);
    if (g_pSaveButtonControl)
        length > 0 ? EnableControl(g_pSaveButtonControl) : DisableControl(g_pSaveButtonControl);
}

CFavoriteDlg::CFavoriteDlg(FavoriteHost* owner) : m_owner(owner) {
    // Cleared here and in the destructor so that the validator does not touch the button of an
    // earlier dialog.
    g_pSaveButtonControl = nullptr;
}

CFavoriteDlg::~CFavoriteDlg() {
    g_pSaveButtonControl = nullptr;
}

void CFavoriteDlg::ShowDialog(WindowRef parent, MAINSETTING* live) {
    // The texts and the pop-up tables come from the source's bundle: nothing without it.
    if (!sourceBundle())
        return;
    TNib nib;
    WindowRef window = nullptr;
    if (nib.Init("main") != noErr || nib.CreateWindow("FavoriteDlg", &window) != noErr || !window)
        return;
    // The path is looked up once and may stay empty; the later writes are skipped in that case.
    if (m_fileName.empty())
        if (auto p = favoritesFilePath())
            m_fileName = *p;
    Init(window);
    RepositionWindow(window, parent, kWindowCenterOnParentWindow);
    m_list = GetView(FAVO, 5);
    m_name = GetView(FAVO, 6);
    m_save = GetView(FAVO, 2);
    m_delete = GetView(FAVO, 3);
    m_apply = GetView(FAVO, 4);
    g_pSaveButtonControl = m_save;
    m_live = live;
    m_favorites = m_fileName.empty() ? std::vector<Favorite>{} : LoadFavorite(m_fileName);
    if (auto* l = qobject_cast<QListWidget*>(m_list)) {
        l->setTextElideMode(Qt::ElideRight);
        // The list is the connection's context, so the connection ends with it. The lambda uses
        // this object, which must therefore live as long as the list does.
        QObject::connect(l, &QListWidget::itemSelectionChanged, l, [this] {
            if (!m_rebuilding)
                ListSelectChanged();
        });
    }
    rebuildList();
    // Selecting row 0 also runs ListSelectChanged, so the buttons and the summary are set before
    // the window shows.
    select({0});
    static constexpr EventTypeSpec kEvents[] = {{kEventClassKeyboard, kEventRawKeyDown},
                                                {kEventClassKeyboard, kEventRawKeyRepeat},
                                                {kEventClassMouse, kEventMouseMoved}};
    RegisterForEvents(std::size(kEvents), kEvents);
    SetControlLocalizedString();
    // A name pasted or dropped into the field is checked as a typed one is.
    if (m_name)
        SetControlValidationProc(m_name, editTextValidator);
    SetWindowModality(window, kWindowModalityNone, nullptr);
    Show();
}

void CFavoriteDlg::rebuildList() {
    auto* l = qobject_cast<QListWidget*>(m_list);
    if (!l)
        return;
    // Clearing the list can signal a selection change, and ListSelectChanged would then act on a
    // half-filled list.
    m_rebuilding = true;
    l->clear();
    // This extra first row is the reason list rows are one ahead of the indexes of m_favorites.
    l->addItem(QString::fromStdString(localized("Current Setting")));
    for (const Favorite& f : m_favorites)
        l->addItem(QString::fromStdString(f.name));
    m_rebuilding = false;
}

std::vector<int> CFavoriteDlg::selectedIndexes() const {
    std::vector<int> out;
    if (auto* l = qobject_cast<QListWidget*>(m_list))
        for (int i = 0; i < l->count(); ++i)
            if (l->item(i)->isSelected())
                out.push_back(i);
    return out;
}

void CFavoriteDlg::select(const std::vector<int>& indexes) {
    auto* l = qobject_cast<QListWidget*>(m_list);
    if (!l)
        return;
    // Signals are muted so that the change is handled once, by the explicit call at the end, and
    // not for each item.
    m_rebuilding = true;
    l->clearSelection();
    // Rows outside the list are passed over.
    for (int i : indexes)
        if (i >= 0 && i < l->count())
            l->item(i)->setSelected(true);
    m_rebuilding = false;
    ListSelectChanged();
}

void CFavoriteDlg::ListSelectChanged() {
    std::vector<int> sel = selectedIndexes();
    // select calls back into this method, so m_lastSelection must name at least one row that
    // exists, or the two would keep calling each other.
    if (sel.empty()) {
        // Nothing selected: the last selection comes back.
        select(m_lastSelection);
        return;
    }
    const bool one = sel.size() == 1;
    // With several rows selected only deleting makes sense: the other controls are disabled and
    // the summary is hidden.
    if (!one) {
        EnableControl(m_delete);
        DisableControl(m_apply);
        DisableControl(m_save);
        DisableControl(m_name);
        SetControlTitle(m_save, localized("Rename"));
        DisplayFavorite(0, false);
    } else {
        const bool current = sel[0] == 0;
        // Row 0 stands for the live settings, which can be neither deleted nor applied to
        // themselves.
        current ? DisableControl(m_delete) : EnableControl(m_delete);
        current ? DisableControl(m_apply) : EnableControl(m_apply);
        SetControlTitle(m_save, localized(current ? "Save" : "Rename"));
        DisplayFavorite(sel[0], true);
        // The list is full: row 0 can no longer be saved as a new favourite, though renaming and
        // deleting the others still work.
        if (current && count() > kMaxFavorites) {
            DisableControl(m_name);
            DisableControl(m_save);
        } else {
            EnableControl(m_name);
            trimSpaces(GetControlText(m_name)).empty() ? DisableControl(m_save) : EnableControl(m_save);
        }
    }
    m_lastSelection = sel;
    // Rows are collected from the top, so this is the uppermost selected one.
    m_selected = sel[0];
}

void CFavoriteDlg::SaveFavorite() {
    std::string name = trimSpaces(GetControlText(m_name));
    if (name.empty())
        return;
    name = QString::fromStdString(name).left(32).toStdString();
    // The label of row 0 is reserved, since a favourite with that name would look the same in the
    // list.
    if (sameIgnoringCase(name, localized("Current Setting"))) {
        StandardCautionAlert(localized("MESSAGE_TITLE"), localized("The specified name already exists."));
        return;
    }
    for (int i = 0; i < int(m_favorites.size()); ++i) {
        // When saving from row 0 this is never true, so the new name is checked against all the
        // favourites.
        if (i + 1 == m_selected)
            continue; // a favourite may take its own name in other capitals
        if (sameIgnoringCase(name, m_favorites[size_t(i)].name)) {
            StandardCautionAlert(localized("MESSAGE_TITLE"), localized("The specified name already exists."));
            return;
        }
    }
    if (m_selected == 0) {
        if (count() > kMaxFavorites || !m_live)
            return;
        // The settings are copied, so later changes to the live ones do not reach the favourite.
        m_favorites.push_back(Favorite{name, *m_live});
    } else if (m_selected - 1 < int(m_favorites.size())) {
        m_favorites[size_t(m_selected - 1)].name = name;
    }
    const int keep = m_selected;
    SortFavorites(m_favorites);
    rebuildList();
    // Sorting may have moved a renamed favourite, so it is found again by its name, which the
    // checks above have kept unique. After saving a new one the selection stays on row 0.
    int target = keep;
    if (keep != 0)
        for (int i = 0; i < int(m_favorites.size()); ++i)
            if (m_favorites[size_t(i)].name == name)
                target = i + 1;
    // Written after sorting, so the file has the same order as the list.
    if (!m_fileName.empty())
        DumpFavorite(m_fileName, m_favorites);
    // Emptied before select, because ListSelectChanged reads this field to decide whether Save is
    // enabled.
    SetControlText(m_name, "");
    select({target});
    DisableControl(m_save);
    if (count() > kMaxFavorites && target == 0)
        DisableControl(m_name);
}

void CFavoriteDlg::DeleteFavorites() {
    std::vector<int> sel = selectedIndexes();
    if (sel.empty())
        return;
    AlertStdCFStringAlertParamRec params;
    params.defaultText = localized("Yes");
    params.cancelText = localized("No");
    DialogRef alert = nullptr;
    if (CreateStandardAlert(kAlertNoteAlert, localized("MESSAGE_TITLE"),
                            localized("Do you want to delete the selected Favorite?"), &params, &alert) != noErr)
        return;
    DialogItemIndex hit = 0;
    RunStandardAlert(alert, nullptr, &hit);
    // The OK button carries the text Yes here; any other way out deletes nothing.
    if (hit != kAlertStdAlertOKButton)
        return;
    std::vector<Favorite> kept;
    // Favourite i is on row i + 1. With rows 0 and 2 selected only m_favorites[1] goes, as row 0
    // matches no favourite.
    for (int i = 0; i < int(m_favorites.size()); ++i)
        if (std::find(sel.begin(), sel.end(), i + 1) == sel.end())
            kept.push_back(std::move(m_favorites[size_t(i)]));
    m_favorites = std::move(kept);
    rebuildList();
    if (!m_fileName.empty())
        DumpFavorite(m_fileName, m_favorites);
    // The old row numbers may no longer exist, so the fallback used for an empty selection is
    // reset first.
    m_lastSelection = {0};
    select({0});
}

int CFavoriteDlg::GetResolution(const MAINSETTING* r) const {
    return r ? MainScanSettingDlg::GetResolution(r) : 0;
}

void CFavoriteDlg::DisplayFavorite(int index, bool visible) {
    // Index 0 is the live settings and index n the favourite n - 1. If there is no such record,
    // the controls keep their state.
    const MAINSETTING* r = index == 0 ? m_live : index - 1 < int(m_favorites.size()) ? &m_favorites[size_t(index - 1)].settings : nullptr;
    if (!r)
        return;
    // An index beyond the table gives an empty text instead of a read past its end.
    auto at = [](const std::vector<std::string>& table, int i) {
        return i >= 0 && i < int(table.size()) ? table[size_t(i)] : std::string();
    };
    char buf[128];
    // The language is recognised by the localized help file name; Japanese uses the keys On and
    // Off in place of Yes and No.
    const bool japanese = velmora::scanner::FindString(localized("HelpFileName"), "Japanese.lproj");
    const std::string yes = localized(japanese ? "On" : "Yes"), no = localized(japanese ? "Off" : "No");
    const BASICSCANNING& b = r->basicScanning;
    const IMAGEOPTIONS& o = r->imageOptions;
    const IMAGEQUALITY& q = r->imageQuality;
    // A width is shown only for an edge that is switched on.
    auto edge = [&](uint8_t on, uint8_t width) { return on ? yes + ", " + at(g_szArrayFrameEraseSizeItems, width) : no; };
    std::snprintf(buf, sizeof buf, "%d %s", GetResolution(r), localized("dpi").c_str());
    std::string resolution = buf;
    std::string port = at(g_szArrayPortSetting, b.portSetting.nDeviceMode);
    // Only these two modes add the device's text. Its length is read with a bound of 256, so a
    // field without a closing zero is not overrun.
    if (b.portSetting.nDeviceMode == 1 || b.portSetting.nDeviceMode == 2) {
        // A device text that is not plain ASCII is left out.
        std::string device(b.portSetting.szBroadcastIp, strnlen(b.portSetting.szBroadcastIp, 256));
        if (std::all_of(device.begin(), device.end(), [](char c) { return (unsigned char)c < 0x80; }))
            port += device;
    }
    if (port.size() > 46)
        port = port.substr(0, 46) + "...";
    const int source = b.nScanSource == 1 ? 1 : 0;
    std::string size = at(g_szArrayScanSize[source], b.nScanSize);
    // The size is matched by its text and not its index, so it is also recognised where source 1's
    // table has it in another place. Its measurements are then added.
    if (!size.empty() && sameIgnoringCase(size, at(g_szArrayScanSize[0], 5))) {
        // Width and height are in inches. A width of 8.5 shows as 21.59 cm, 215.9 mm or, at 300
        // dpi, 2550 px.
        const float w = b.scanArea[2], h = b.scanArea[3];
        const int unit = m_owner ? m_owner->RulerUnit() : 0;
        if (unit == 1)
            std::snprintf(buf, sizeof buf, " (%.2f x %.2f cm)", double(w * 2.54f), double(h * 2.54f));
        else if (unit == 2)
            std::snprintf(buf, sizeof buf, " (%.1f x %.1f mm)", double(w * 25.4f), double(h * 25.4f));
        else if (unit == 3) {
            const int d = GetResolution(r);
            // The conversion to int cuts off the fraction, so 0.1 is added first: a product of
            // 2549.99 still gives 2550.
            std::snprintf(buf, sizeof buf, " (%d x %d px)", int(d * w + 0.1), int(d * h + 0.1));
        } else
            std::snprintf(buf, sizeof buf, " (%.2f x %.2f in)", double(w), double(h));
        size += buf;
    }
    struct Row {
        int id;
        std::string text;
    };
    std::vector<Row> rows = {
        {250, at(g_szArrayScanSource, b.nScanSource)}, {251, at(g_szArrayColorMode, b.nImageType)},
        {252, size}, {253, resolution}, {340, at(g_szArrayColorChannel, q.nColorChannel)},
        {341, q.bSRGB ? yes : no}, {343, std::to_string(q.nThreshold)},
        {450, at(g_szArraySharpness, o.nSharpness)}, {451, at(g_szArrayDescreen, o.nDescreen)},
        {452, edge(o.bEraseTopBottom, o.nWidthTopBottom)}, {453, edge(o.bEraseLeftRight, o.nWidthLeftRight)},
        {454, edge(o.bEraseBinding, o.nWidthBinding)}, {455, port}, {456, at(g_szArrayImageRotation, o.nRotation)}};
    // Level values: shadow, highlight, gamma, min, max in RGB, red, green and blue rows.
    const int zones[5] = {zoneShadow, zoneHighlight, zoneGamma, zoneMin, zoneMax};
    // The control number is 350 plus 10 for each channel plus the column, so gamma (column 2) of
    // channel 2 is 372.
    for (int ch = 0; ch < 4; ++ch)
        for (int k = 0; k < 5; ++k) {
            float v = q.fValue[ch][zones[k]];
            // Gamma needs its decimals; the other levels are shown as whole numbers.
            if (zones[k] == zoneGamma)
                std::snprintf(buf, sizeof buf, "%.2f", double(v));
            else
                std::snprintf(buf, sizeof buf, "%d", int(v));
            rows.push_back({350 + 10 * ch + k, buf});
        }
    for (const Row& row : rows)
        if (ControlRef c = GetView(FAVO, row.id)) {
            visible ? ShowControl(c) : HideControl(c);
            SetControlText(c, row.text);
        }
    // Has to follow the loop, which has just shown each row: this hides those that do not apply to
    // the image type.
    if (visible)
        ShowColorControl(b.nImageType);
}

// Type 0 shows the threshold and hides the level controls. Type 1 shows the first row of levels
// with channel, sharpness and descreen. Type 2 adds the other three rows and the sRGB line.
void CFavoriteDlg::ShowColorControl(int type) {
    auto show = [&](int id, bool on) {
        if (ControlRef c = GetView(FAVO, id))
            on ? ShowControl(c) : HideControl(c);
    };
    show(342, type == 0);
    show(343, type == 0);
    for (int id : {300, 340, 400, 450, 401, 451, 302, 303, 304, 305, 306, 350, 351, 352, 353, 354})
        show(id, type == 1 || type == 2);
    for (int id = 307; id <= 321; ++id)
        show(id, type == 2);
    // The values of the last three channels are 360 to 364, 370 to 374 and 380 to 384; the test on
    // the last digit skips the numbers between.
    for (int id = 360; id <= 384; ++id)
        if (id % 10 <= 4)
            show(id, type == 2);
    show(301, type == 2);
    show(341, type == 2);
}

void CFavoriteDlg::SetControlLocalizedString() {
    SetTitle(localized("FavoriteWindowTitle"));
    const std::pair<int, const char*> colon[] = {
        {200, "Scan From"}, {201, "Image Type"}, {202, "Scan Size"}, {203, "Resolution"}, {300, "Color Channel"},
        {301, "sRGB Conversion"}, {342, "Threshold"}, {400, "Sharpness"}, {401, "Descreen"},
        {406, "Image Rotation"}, {402, "Top & Bottom Edges"}, {403, "Left & Right Edges"},
        {404, "Binding Edge"}, {405, "Port Setting"}, {7, "Name"}};
    for (const auto& [id, key] : colon)
        if (ControlRef c = GetView(FAVO, id))
            SetControlText(c, localized(key, ":"));
    const std::pair<int, const char*> levels[] = {{306, "Max"}, {305, "Min"}, {302, "Shadow"}, {304, "Gamma"},
                                                  {303, "Highlight"}};
    for (const auto& [id, key] : levels)
        if (ControlRef c = GetView(FAVO, id))
            SetControlText(c, localized(key, ":  RGB:"));
    const std::pair<int, const char*> buttons[] = {{2, "Save"}, {3, "Delete"}, {4, "Apply"}, {1, "Close"}};
    for (const auto& [id, key] : buttons)
        if (ControlRef c = GetView(FAVO, id))
            SetControlTitle(c, localized(key));
}

void CFavoriteDlg::close() {
    DisposeOwnWindow();
}

bool CFavoriteDlg::HandleCommand(const HICommandExtended& command) {
    switch (command.commandID) {
    case fourCC("APPL"): {
        const int i = m_selected - 1;
        // On row 0 the index is -1, so nothing is copied and the dialog just closes.
        if (m_owner && m_live && i >= 0 && i < int(m_favorites.size())) {
            *m_live = m_favorites[size_t(i)].settings;
            const BASICSCANNING& b = m_live->basicScanning;
            // Given to the host from the copied record before ApplySetting runs, so the source's
            // custom area already matches the favourite by then.
            m_owner->SetCustomArea(b.nScanSource, ScanZone{b.scanArea[0], b.scanArea[1], b.scanArea[2], b.scanArea[3]});
            m_owner->owner().ApplySetting(false);
            m_owner->CheckUSBorNetworkConnection();
            m_owner->ShowWindowsTitle();
            m_owner->CloseSubDlg();
        }
        close();
        return true;
    }
    case fourCC("CLOS"):
        if (m_owner)
            m_owner->CloseSubDlg();
        close();
        return true;
    case fourCC("DELE"):
        DeleteFavorites();
        return true;
    case fourCC("LIST"):
        ListSelectChanged();
        return true;
    case fourCC("SAVE"):
        SaveFavorite();
        return true;
    default:
        return false;
    }
}

OSStatus CFavoriteDlg::HandleEvent(EventHandlerCallRef call, TCarbonEvent& event) {
    OSStatus base = TWindow::HandleEvent(call, event);
    // The window may have been closed while the base class handled the event, and the controls
    // used below would be gone with it.
    if (!m_window)
        return base;
    if (event.GetClass() == kEventClassMouse && event.GetKind() == kEventMouseMoved) {
        SetThemeCursor(kThemeArrowCursor);
        return eventNotHandledErr;
    }
    if (event.GetClass() != kEventClassKeyboard)
        return base;
    ControlRef focus = nullptr;
    // Only keys meant for the name field or the list concern this dialog; others are left to
    // further handlers.
    if (GetKeyboardFocus(m_window, &focus) != noErr || (focus != m_name && focus != m_list))
        return eventNotHandledErr;
    // The key is passed on first, so the text or the selection read below is the one it produced.
    // The method then answers noErr, which keeps the key from being handled again.
    CallNextEventHandler(call, event.GetEventRef());
    if (focus == m_name) {
        std::string trimmed = trimSpaces(GetControlText(m_name));
        QString q = QString::fromStdString(trimmed);
        // The limit applies to the name without its outer blanks, in the same units as in
        // editTextValidator.
        if (q.size() > 32)
            SetControlText(m_name, q.left(32).toStdString());
        trimmed.empty() ? DisableControl(m_save) : EnableControl(m_save);
    } else {
        // Arrow keys can move the selection, so the buttons and the summary are brought up to
        // date.
        ListSelectChanged();
    }
    return noErr;
}

} // namespace twainui
