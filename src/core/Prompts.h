#pragma once

#include "Notices.h"

// The desktop's modal message boxes; each call returns when the user has closed it.
class Prompts : public Notices {
public:
    // Yes/No question with the critical icon; true for Yes.
    virtual bool askYesNo(const QString& title, const QString& text) = 0;
    // Yes/No question with the question icon; true for Yes.
    virtual bool askQuestion(const QString& title, const QString& text) = 0;
    virtual void beep() = 0;
};
