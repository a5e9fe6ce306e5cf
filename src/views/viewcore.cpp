#include "views/viewcore.h"

namespace zent {

CViewCore::CViewCore(CDocumentBase& doc, IViewWindow& wnd) : m_doc(doc), m_wnd(wnd) {}
CViewCore::~CViewCore() = default;

}  // namespace zent
