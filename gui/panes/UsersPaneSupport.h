// Small helpers of the users pane's source files.
#pragma once

#include "gui/shell/startup/AppContext.h"

#include "platform/com/Com.h"

namespace quarn::panes::detail {

// The general options, or their defaults without any.
inline const COptionsInfo& Options(const quarn::shell::AppContext& context)
{
  static const COptionsInfo defaults;
  return context.options ? *context.options : defaults;
}

// The object's identity (its IUnknown), to tell whether two pointers are one object.
inline CComPtr<IUnknown> Identity(IUnknown* object)
{
  CComPtr<IUnknown> identity;
  if (object)
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  return identity;
}

}  // namespace quarn::panes::detail
