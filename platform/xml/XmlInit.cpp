// Process-wide settings of libxml2 and libxslt, applied once before the first document:
// nothing a document or a stylesheet names is ever loaded.
#include "DomNode.h"

#include <libxml/parser.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/xsltutils.h>

namespace quarn::xml::detail {

namespace {

// External entities and DTDs: refused, whatever the URL.
xmlParserInputPtr RefuseEntity(const char*, const char*, xmlParserCtxtPtr)
{
  return nullptr;
}

// document(), xsl:include and xsl:import: refused.
xmlDocPtr RefuseDocument(const xmlChar*, xmlDictPtr, int, void*, xsltLoadType)
{
  return nullptr;
}

void Silent(void*, const char*, ...) {}

}  // namespace

void EnsureInitialised()
{
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseEntity);
    xmlThrDefSetGenericErrorFunc(nullptr, Silent);
    xmlSetGenericErrorFunc(nullptr, Silent);
    xsltInit();
    xsltSetGenericErrorFunc(nullptr, Silent);
    xsltSetLoaderFunc(RefuseDocument);
    xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
    for (xsltSecurityOption option : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                      XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
      xsltSetSecurityPrefs(prefs, option, xsltSecurityForbid);
    xsltSetDefaultSecurityPrefs(prefs);
  });
  // libxml2 keeps its error handler per thread.
  thread_local bool threadReady = false;
  if (!threadReady) {
    xmlSetGenericErrorFunc(nullptr, Silent);
    xsltSetGenericErrorFunc(nullptr, Silent);
    threadReady = true;
  }
}

}  // namespace quarn::xml::detail
