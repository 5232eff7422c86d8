// PPD choices for pop-up menus.
#include "pde/PDEChoice.h"

#include <cups/ppd.h>

#include <QComboBox>

#include <cstdio>
#include <cstring>

namespace velmora::pde {

// Wraps CUPS PPD choices for a combo box and finds which entry to select. ArrayFromPPDOption keeps
// the option's own order, InitPopUpFromArray adds the entries in that order, and the two index
// functions count in the same array, so their result fits the pop-up. A PDEChoice keeps the raw
// ppd_choice_t pointer beside its titles, so the PPD must stay open while description is used.
std::shared_ptr<PDEChoice> PDEChoice::choiceWithChoice(ppd_choice_t* choice) {
    return std::make_shared<PDEChoice>(choice);
}

PDEChoice::PDEChoice(ppd_choice_t* choice)
    : m_choice(choice), m_ppdTitle(choice ? QString::fromLatin1(choice->choice) : QString("")),
      m_userTitle(choice ? QString::fromUtf8(choice->text) : QString("")),
      m_isDefaultChoice(choice && choice->option &&
                        std::strncmp(choice->choice, choice->option->defchoice, 41) == 0) {}

// The distance from the start of the option's array gives a position counted from 1: &choices[2]
// of 5 reads "choice:3 of 5". Without a choice or its option it reads "0 of 0".
std::string PDEChoice::description() const {
    int position = 0, count = 0;
    if (m_choice && m_choice->option) {
        count = m_choice->option->num_choices;
        position = int(m_choice - m_choice->option->choices) + 1;
    }
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<PDEChoice " + std::string(address) + " userTitle:\"" + userTitle().toStdString() + "\" ppdTitle:\"" +
           ppdTitle().toStdString() + "\" marked:" + (m_choice && m_choice->marked ? "YES" : "NO") + " choice:" +
           std::to_string(position) + " of " + std::to_string(count) + ">";
}

PDEChoiceList ArrayFromPPDOption(ppd_option_t* option) {
    PDEChoiceList list;
    if (!option)
        return list;
    for (int i = 0; i < option->num_choices; ++i)
        list.push_back(PDEChoice::choiceWithChoice(&option->choices[i]));
    return list;
}

void InitPopUpFromArray(QComboBox* popUp, const PDEChoiceList& choices) {
    if (!popUp)
        return;
    popUp->clear();
    for (size_t i = 0; i < choices.size(); ++i)
        popUp->addItem(choices[i]->userTitle(), int(i));
}

namespace {
// Counts from 0; a null option or choice gives -1, which QComboBox takes as no selection.
int positionIn(ppd_option_t* option, ppd_choice_t* choice) {
    if (!option || !choice)
        return -1;
    const long index = choice - option->choices;
    return index >= 0 && index < option->num_choices ? int(index) : -1;
}
} // namespace

int indexOfMarkedOption(ppd_file_t* ppd, ppd_option_t* option, const char* key) {
    if (!option)
        return -1;
    // Without a PPD or a marked choice the option's default stands in. If that isn't among the
    // choices either, ppdFindChoice gives null and the result is -1.
    ppd_choice_t* choice = ppd ? ppdFindMarkedChoice(ppd, key) : nullptr;
    if (!choice)
        choice = ppdFindChoice(option, option->defchoice);
    return positionIn(option, choice);
}

int indexOfDefaultChoice(ppd_option_t* option) {
    return option ? positionIn(option, ppdFindChoice(option, option->defchoice)) : -1;
}

std::string CreateOptionTitle(ppd_option_t* option) {
    return option ? std::string(option->text) + ":" : std::string("Option not found.");
}

} // namespace velmora::pde
