// Favourites: named copies of the whole settings record, the file "FavoriteK305f.dat" that
// keeps them, and the dialog that lists, saves, renames, deletes and applies them.
#pragma once

#include "twainui/TWindow.h"

#include "twain/MainSetting.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace twainui {

class FavoriteHost;

inline constexpr const char* g_favoriteFileName = "FavoriteK305f.dat";
inline constexpr uint32_t g_favoriteVersion = 0x312E3034;
inline constexpr size_t kFavoriteNameBytes = 255;
inline constexpr size_t kFavoriteEntryBytes = kFavoriteNameBytes + sizeof(MAINSETTING); // 1411
inline constexpr int kMaxFavorites = 18;

struct Favorite {
    std::string name;      // UTF-8; empty when the file's bytes were no valid UTF-8
    MAINSETTING settings{};
};

// The favourites of a file's bytes: at most 18, in file order; a short file gives those read
// whole, a wrong version word none. Records are made safe (texts end in NUL, choices within
// their lists) and an entry whose numbers are not numbers is dropped.
std::vector<Favorite> decodeFavorites(std::string_view file);
// The file's bytes: the named favourites only (at most 18), names cut to 255 bytes at a
// character boundary.
std::string encodeFavorites(const std::vector<Favorite>& favorites);
// A record brought within its lists; false when its level or area numbers are not finite.
bool sanitizeFavoriteRecord(MAINSETTING& record);
// The file in the preferences folder; none when that folder cannot be had or the whole path
// would be longer than 255 characters.
std::optional<std::filesystem::path> favoritesFilePath();
// Reads or writes (atomically, mode 0600) the file at `path`.
std::vector<Favorite> LoadFavorite(const std::filesystem::path& path);
bool DumpFavorite(const std::filesystem::path& path, const std::vector<Favorite>& favorites);
// Names in ascending order with numbers compared as numbers ("A2" before "A10").
int compareNumerically(std::string_view a, std::string_view b);
void SortFavorites(std::vector<Favorite>& favorites);

// The favourites dialog's Save button, while that dialog is up.
extern ControlRef g_pSaveButtonControl;
// The favourites name check: at most 32 characters, Save enabled for a name that is not blank.
void editTextValidator(ControlRef field);

class CFavoriteDlg : public TWindow {
public:
    explicit CFavoriteDlg(FavoriteHost* owner);
    ~CFavoriteDlg() override;

    void ShowDialog(WindowRef parent, MAINSETTING* live);
    bool HandleCommand(const HICommandExtended& command) override;
    OSStatus HandleEvent(EventHandlerCallRef call, TCarbonEvent& event) override;
    void ListSelectChanged();
    void SaveFavorite();
    void DeleteFavorites();
    void DisplayFavorite(int index, bool visible);
    void ShowColorControl(int imageType);
    void SetControlLocalizedString();
    int GetResolution(const MAINSETTING* record) const;

    // Table entries after "Current Setting" (entry 0 is the live record).
    std::vector<Favorite>& favorites() { return m_favorites; }
    int count() const { return 1 + int(m_favorites.size()); }
    int selectedIndex() const { return m_selected; }
    // Selects list items (table indexes), as the user would.
    void select(const std::vector<int>& indexes);
    ControlRef list() const { return m_list; }
    ControlRef nameField() const { return m_name; }
    ControlRef saveButton() const { return m_save; }
    ControlRef deleteButton() const { return m_delete; }
    ControlRef applyButton() const { return m_apply; }
    // Where the file is kept (tests point it elsewhere).
    std::filesystem::path m_fileName;

private:
    void rebuildList();
    void close();
    std::vector<int> selectedIndexes() const;
    FavoriteHost* m_owner;
    MAINSETTING* m_live = nullptr;
    std::vector<Favorite> m_favorites;
    ControlRef m_list = nullptr, m_name = nullptr, m_save = nullptr, m_delete = nullptr, m_apply = nullptr;
    int m_selected = 0;
    std::vector<int> m_lastSelection{0};
    bool m_rebuilding = false;
    std::unique_ptr<QObject> m_listHook;
};

} // namespace twainui
