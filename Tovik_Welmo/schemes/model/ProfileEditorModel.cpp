/*
 * Holds the editor's working copy of one profile. Every change goes through `edit`, which applies
 * it to a copy, and then through `set`, which writes the copy to the store and calls `changed`
 * only when it differs from the current one. The steppers check their range before stepping, and
 * `storeChanged` takes back scheme names that were written to the store from elsewhere.
 */
#include "Tovik_Welmo/schemes/model/ProfileEditorModel.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/NumberTexts.hpp"

#include <algorithm>
#include <cmath>

namespace welmo {

ProfileEditorModel::ProfileEditorModel(TerminalProfiles& store, TerminalProfile profile)
    : store_(store), profile_(std::move(profile)) {}

void ProfileEditorModel::set(TerminalProfile profile) {
    // An edit that changes nothing neither writes to the store nor notifies.
    if (profile == profile_) {
        return;
    }
    profile_ = std::move(profile);
    store_.update(profile_);
    changed();
}

void ProfileEditorModel::edit(const std::function<void(TerminalProfile&)>& change) {
    // The change works on a copy, so profile_ stays as it was until `set` has compared the two.
    TerminalProfile copy = profile_;
    change(copy);
    set(std::move(copy));
}

bool ProfileEditorModel::canStepFontSize(bool up) const {
    // The bounds are strict: at 36 the size cannot step up, at 8 it cannot step down.
    return up ? profile_.fontSize < kFontSizeMax : profile_.fontSize > kFontSizeMin;
}

void ProfileEditorModel::stepFontSize(bool up) {
    if (!canStepFontSize(up)) {
        return;
    }
    // For example, a stored size of 40 cannot step up, and stepping down gives 39, which is
    // clamped to 36.
    edit([&](TerminalProfile& p) {
        // A stored size outside the range steps back into it.
        p.fontSize =
            std::clamp(p.fontSize + (up ? kFontSizeStep : -kFontSizeStep), kFontSizeMin, kFontSizeMax);
    });
}

bool ProfileEditorModel::canStepScrollback(bool up) const {
    return up ? profile_.scrollbackLines < kScrollbackMax : profile_.scrollbackLines > kScrollbackMin;
}

void ProfileEditorModel::stepScrollback(bool up) {
    if (!canStepScrollback(up)) {
        return;
    }
    // The clamp to 0..201000 keeps v + step from overflowing. A stored 10^18 becomes 201000 and
    // steps down to 200000. A stored 500 can step up, to 1500, but cannot step down.
    edit([&](TerminalProfile& p) {
        // Stored data may hold any number; a step never leaves the range nor overflows.
        int64_t v =
            std::clamp(p.scrollbackLines, kScrollbackMin - kScrollbackStep, kScrollbackMax + kScrollbackStep);
        // From 199500, up gives min(200500, 200000) = 200000.
        p.scrollbackLines = up ? std::min(v + kScrollbackStep, kScrollbackMax)
                               : std::max(v - kScrollbackStep, kScrollbackMin);
    });
}

void ProfileEditorModel::setLightSchemeOn(bool on) {
    edit([&](TerminalProfile& p) {
        // Turning the switch on keeps any light scheme that is already set.
        if (!on) {
            p.lightScheme.reset();
        } else if (!p.lightScheme) {
            p.lightScheme = kLightDefault;
        }
    });
}

void ProfileEditorModel::addTrigger() {
    edit([](TerminalProfile& p) { p.triggers.push_back(TerminalTrigger::added()); });
}

void ProfileEditorModel::removeTrigger(const std::string& id) {
    edit([&](TerminalProfile& p) {
        // Removes every trigger with that id; an unknown id leaves the list equal, so `set` does
        // nothing.
        p.triggers.erase(std::remove_if(p.triggers.begin(), p.triggers.end(),
                                        [&](const TerminalTrigger& t) { return t.id == id; }),
                         p.triggers.end());
    });
}

void ProfileEditorModel::editTrigger(const std::string& id,
                                     const std::function<void(TerminalTrigger&)>& change) {
    edit([&](TerminalProfile& p) {
        for (auto& t : p.triggers) {
            if (t.id == id) {
                // Only the first trigger with a matching id is changed.
                change(t);
                return;
            }
        }
    });
}

std::pair<std::string, ProfileEditorModel::Slot> ProfileEditorModel::browseTarget(bool lightRow) const {
    if (lightRow) {
        return {profile_.id, Slot::light};
    }
    // Outside the light row, the main scheme is the dark one while a light scheme exists, and the
    // one used always otherwise.
    return {profile_.id, profile_.lightScheme ? Slot::dark : Slot::always};
}

bool ProfileEditorModel::importScheme(SchemeFileChooser& chooser) {
    auto path = chooser.openSchemeFile(schemeFileMessage());
    if (!path) {
        // A cancelled dialog counts as success, with nothing to report.
        return true;
    }
    auto scheme = store_.importScheme(*path);
    if (!scheme) {
        // An import that fails leaves the profile untouched.
        return false;
    }
    edit([&](TerminalProfile& p) { p.scheme = scheme->name; });
    return true;
}

void ProfileEditorModel::storeChanged() {
    for (const auto& stored : store_.profiles()) {
        if (stored.id != profile_.id) {
            continue;
        }
        // Only the two scheme fields are taken over. The edit writes the working copy back, so the
        // store also gets this editor's values for the other fields.
        if (stored.scheme != profile_.scheme || stored.lightScheme != profile_.lightScheme) {
            edit([&](TerminalProfile& p) {
                p.scheme = stored.scheme;
                p.lightScheme = stored.lightScheme;
            });
        }
        // Only the first stored profile with this id is looked at; if none has it, nothing
        // changes.
        return;
    }
}

namespace ProfileEditorTexts {

namespace {

std::string wholeNumber(double value) {
    double cut = std::trunc(value);
    // Beyond ±9e15 or not finite, the text is "0", which keeps the int64 cast in range. 13.7 shows
    // as "13", -2.5 as "-2".
    if (!std::isfinite(cut) || std::fabs(cut) > 9e15) {
        return "0";
    }
    return std::to_string(int64_t(cut));
}

} // namespace

std::string fontSizeLabel(double size) {
    return localized("Размер: ") + wholeNumber(size);
}

std::string scrollbackLabel(int64_t lines) {
    return localized("Строк прокрутки: ") + groupedInteger(lines);
}

std::vector<Option> cursorOptions() {
    return {
        {localized("Блок"), "block"}, {localized("Подчёркивание"), "underline"}, {localized("Черта"), "bar"}};
}

std::vector<Option> directoryOptions() {
    return {{localized("Домашняя"), "home"},
            {localized("Как в текущей панели"), "reuse"},
            {localized("Эта папка"), "path"}};
}

std::vector<Option> actionOptions() {
    return {{localized("Уведомление"), "notify"},
            {localized("Звук"), "bell"},
            {localized("Значок на панели задач"), "attention"},
            {localized("Ввести текст"), "send"}};
}

std::string parameterLabel(const std::string& action) {
    // Only the "send" action uses the label for text to type.
    return action == "send" ? localized("Текст") : localized("Сообщение");
}

std::string badgeNote() {
    return localized("Крупная надпись в углу панели. Подстановки:") +
           " \\(title), \\(cwd), \\(host), \\(user), \\(session).";
}

std::string triggersNote() {
    return localized("Каждая строка вывода сверяется с выражением; совпадение запускает действие (не чаще "
                     "раза в секунду).");
}

} // namespace ProfileEditorTexts

} // namespace welmo
