#pragma once

class QAbstractButton;
class QDateTimeEdit;
class QLabel;

// The label names the check box beside it: a click on the label clicks the box, and a screen reader
// reads the label's text as the box's name.
void makeBuddy(QLabel* label, QAbstractButton* box);

// A click into a picker selects the section under the pointer, so typed digits replace it; Qt leaves
// only a cursor there, and a digit typed into a full section is refused.
void selectSectionOnClick(QDateTimeEdit* picker);
