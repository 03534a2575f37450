// Builds a form from its description: sets the form's properties, creates
// the components it names, and binds the form class's published fields and
// handlers. Strict: anything unknown, mistyped or missing is an Exception
// that names the resource, the line and the column.
#pragma once

#include <string>

#include "FormClassRegistry.h"
#include "TForm.h"

void ReadForm(TForm& form, const FormClass& form_class, const std::string& resource,
              const std::string& text);
