#pragma once
// The profile of one test as a plain-text table for the terminal.
#include <QString>
#include "report/ResultsReader.h"
#include "report/Scoring.h"

namespace TextReport {

// Lines end in '\n'. The type names keep their 17 characters, so the columns line up.
QString Profile(const ResultsReader::Test &test, const Scoring::Scores &scores);

} // namespace TextReport
