// One PPD choice as the extensions' pop-up menus show it, and the helpers around PPD options
// that every extension shares.
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

typedef struct ppd_choice_s ppd_choice_t;
typedef struct ppd_option_s ppd_option_t;
typedef struct ppd_file_s ppd_file_t;
class QComboBox;

namespace velmora::pde {

// Its keyword, display text and default-ness are copied when it is made, so a list of choices
// reads the same after the PPD that held them is closed (a panel may take an older panel's list).
// The record itself stays the PPD's: choice() and description() read it while the PPD is open.
class PDEChoice {
public:
    static std::shared_ptr<PDEChoice> choiceWithChoice(ppd_choice_t* choice);
    explicit PDEChoice(ppd_choice_t* choice);

    ppd_choice_t* choice() const { return m_choice; }
    // The choice keyword, and its display text (UTF-8).
    const QString& ppdTitle() const { return m_ppdTitle; }
    const QString& userTitle() const { return m_userTitle; }
    // The first 41 bytes of the keyword agree with the owning option's default keyword.
    bool isDefaultChoice() const { return m_isDefaultChoice; }
    std::string description() const;

private:
    ppd_choice_t* m_choice;
    QString m_ppdTitle, m_userTitle;
    bool m_isDefaultChoice = false;
};

using PDEChoiceList = std::vector<std::shared_ptr<PDEChoice>>;

// One choice object per choice of the option, in PPD order; empty for a null option.
PDEChoiceList ArrayFromPPDOption(ppd_option_t* option);
// The pop-up emptied and filled with one item per choice (its title the user title); each
// item's data is its index in the list.
void InitPopUpFromArray(QComboBox* popUp, const PDEChoiceList& choices);
// The position in the option's choice list of the marked choice of `key`, else of the option's
// default choice; -1 when there is neither.
int indexOfMarkedOption(ppd_file_t* ppd, ppd_option_t* option, const char* key);
// The position of the option's default choice; -1 when it has none (or there is no option).
int indexOfDefaultChoice(ppd_option_t* option);
// The option's text followed by ":", or "Option not found." for a missing option.
std::string CreateOptionTitle(ppd_option_t* option);

} // namespace velmora::pde
