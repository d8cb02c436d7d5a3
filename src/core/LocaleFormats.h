#pragma once

#include <QString>

// The user's regional time format, with seconds even where the short format has none.
QString timeFormatWithSeconds();
