/*
 * Turns command results into causes and collects reader names under them until Names or Lines puts
 * them into text for the operator. m_named is one flat list of cause and name pairs in the order
 * of Add, so a reader can stand under several causes. Lines goes through its own table of causes
 * and takes the readers of each from Names.
 */
#include "ReaderFailures.h"

#include "BaseTextIds.h"
#include "ResourceText.h"

#include "QuarnAPI.h"

#include <algorithm>

ReaderFailure ReaderFailureOf(HRESULT result)
{
  // S_FALSE counts as a success here too, so a caller for which it means a refusal must test it
  // first, as LogonFailureOf does.
  if (SUCCEEDED(result))
    return ReaderFailure::None;
  switch (result) {
  case E_NOTAUTHORIZED:
    return ReaderFailure::NotLoggedOn;
  case E_COMMANDINPROGRESS:
    return ReaderFailure::Busy;
  case E_TIMEOUT:
  case E_NOTCONNECTED:
  case E_INCORRECTCHECKSUM:
    return ReaderFailure::NoAnswer;
  default:
    return ReaderFailure::Failed;
  }
}

void CReaderFailures::Add(ReaderFailure cause, const std::u16string& name)
{
  if (cause == ReaderFailure::None)
    return;
  const std::pair<ReaderFailure, std::u16string> named{cause, name};
  if (std::find(m_named.begin(), m_named.end(), named) == m_named.end())
    m_named.push_back(named);
}

bool CReaderFailures::Has(ReaderFailure cause) const
{
  return std::any_of(m_named.begin(), m_named.end(), [cause](const auto& named) { return named.first == cause; });
}

std::u16string CReaderFailures::Names(ReaderFailure cause) const
{
  std::u16string names;
  for (const auto& [c, name] : m_named)
    if (c == cause)
      names += (names.empty() ? u"" : u", ") + name;
  return names;
}

std::u16string CReaderFailures::Names() const
{
  // A reader noted under two causes is listed once: Office as Busy and as NoAnswer, then Lab as
  // Busy, gives "Office, Lab".
  std::vector<std::u16string> seen;
  std::u16string names;
  for (const auto& named : m_named) {
    if (std::find(seen.begin(), seen.end(), named.second) != seen.end())
      continue;
    seen.push_back(named.second);
    names += (names.empty() ? u"" : u", ") + named.second;
  }
  return names;
}

std::u16string CReaderFailures::Lines() const
{
  using namespace quarn::shell::text;
  // The row order is the line order; a cause without a row would not show up in the text.
  const std::pair<ReaderFailure, UINT> lines[] = {
      {ReaderFailure::NotLoggedOn, kReadersNotLoggedOn}, {ReaderFailure::CodeRefused, kReadersCodeRefused},
      {ReaderFailure::NoAnswer, kReadersNoAnswer},       {ReaderFailure::Busy, kReadersBusy},
      {ReaderFailure::Failed, kReadersFailed},           {ReaderFailure::NoDatabase, kReadersNoDatabase}};
  std::u16string text;
  for (const auto& [cause, id] : lines) {
    if (!Has(cause))
      continue;
    if (!text.empty())
      text += u"\n";
    text += quarn::shell::FormatResourceText(id, Names(cause)).value_or(std::u16string());
  }
  return text;
}
