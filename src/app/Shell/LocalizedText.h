// A localised text with its "%@" marks replaced, in order, by the values: a value is never read
// as a format, whatever it holds ("%%" stands for "%").
#pragma once

#include <initializer_list>
#include <string>

#include <QString>

std::string FormatLocalized(const char* pszKey, std::initializer_list<std::string> lstValues);
std::string FormatText(const std::string& rstrFormat, std::initializer_list<std::string> lstValues);
