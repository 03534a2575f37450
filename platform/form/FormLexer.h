// Splits a form description into tokens that know where they stand.
#pragma once

#include <string>

#include "FormText.h"

struct FormToken {
    enum class Kind { Identifier, Integer, String, Symbol, End };

    Kind kind = Kind::End;
    std::string text;  // The identifier, the string's contents, the symbol, the digits.
    int integer = 0;
    SourcePosition where;

    bool Is(Kind k, const char* t) const { return kind == k && text == t; }
    bool IsSymbol(char symbol) const {
        return kind == Kind::Symbol && text.size() == 1 && text[0] == symbol;
    }
    std::string Describe() const;
};

class FormLexer {
  public:
    FormLexer(const std::string& resource, const std::string& text);

    const FormToken& Peek() const { return current_; }
    FormToken Take();

  private:
    FormToken Scan();
    FormToken ScanNumber(SourcePosition start);
    FormToken ScanString(SourcePosition start);
    char At(std::size_t offset = 0) const;
    void Advance();

    const std::string& resource_;
    const std::string& text_;
    std::size_t pos_ = 0;
    SourcePosition here_;
    FormToken current_;
};
