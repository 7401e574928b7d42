/*
 * Maps an archive type number to the row of operations that reads it. arc_format_for searches a
 * constant table pairing types with row addresses, and arc_open_with uses it as its lookup unless
 * the dispatch it was given supplies another. The row found is kept in the handle, and its create,
 * free and prestate functions are called through it. A null answer does not fail the open by
 * itself: the handle goes on without a reader and those calls are skipped.
 */
#include "core/format.h"

#include "module/abi.h"

// Each reader defines its row in its own folder. The references are weak so
// that a type whose reader has not been linked in resolves to null and is
// served as "none" (see format.h).
#define ARC_FORMAT(name) extern const arc_format_t arc_format_##name __attribute__((weak))
// A weak reference also hides a misspelling: a name that no linked file defines gives null at run
// time, not a link error, so a line added here must match the reader's definition exactly.
ARC_FORMAT(arj);
ARC_FORMAT(zip);
ARC_FORMAT(jar);
ARC_FORMAT(crx);
ARC_FORMAT(gz);
ARC_FORMAT(tar);
ARC_FORMAT(uue);
ARC_FORMAT(lzh);
ARC_FORMAT(zoo);
ARC_FORMAT(mime);
ARC_FORMAT(tnef);
ARC_FORMAT(szdd);
ARC_FORMAT(cab);
ARC_FORMAT(rar);
ARC_FORMAT(binhex);
ARC_FORMAT(bz2);
ARC_FORMAT(ace);
ARC_FORMAT(base64);
ARC_FORMAT(pgp);
ARC_FORMAT(macbinary);
ARC_FORMAT(chm);
ARC_FORMAT(cpio);
ARC_FORMAT(rpm);
ARC_FORMAT(nsis);
ARC_FORMAT(sevenz);
ARC_FORMAT(autoit);
ARC_FORMAT(sapcar);
ARC_FORMAT(inno);
ARC_FORMAT(xar);
ARC_FORMAT(xz);
ARC_FORMAT(sim);
ARC_FORMAT(officexml);
ARC_FORMAT(setupfactory);
ARC_FORMAT(msi);
ARC_FORMAT(deb);
ARC_FORMAT(pyinst);
ARC_FORMAT(mbox);
ARC_FORMAT(squid);
ARC_FORMAT(pegasus);
ARC_FORMAT(pst);
ARC_FORMAT(ost);
ARC_FORMAT(iso);
ARC_FORMAT(dmg);
ARC_FORMAT(hfs);
ARC_FORMAT(wim);
ARC_FORMAT(embedded);
ARC_FORMAT(pdf);
ARC_FORMAT(xdp);
#undef ARC_FORMAT

namespace {

struct FormatRow {
    uint32_t type;
    // Null for a reader that is not linked in; the search copies this pointer and never
    // dereferences it.
    const arc_format_t* ops;
};

// Several types may share one row: the four ARCTYPE_MBOX types lead to arc_format_mbox, and the
// reader can still tell them apart by handle->type, which the open sets before it calls any row
// function. The first match wins, so a second row for the same type would never be reached.
const FormatRow kFormats[] = {
    {ARCTYPE_ARJ, &arc_format_arj},
    {ARCTYPE_ARJ_SFX, &arc_format_arj},
    {ARCTYPE_ZIP, &arc_format_zip},
    {ARCTYPE_ZIP_SFX, &arc_format_zip},
    {ARCTYPE_JAR, &arc_format_jar},
    {ARCTYPE_CRX, &arc_format_crx},
    {ARCTYPE_GZ, &arc_format_gz},
    {ARCTYPE_TAR, &arc_format_tar},
    {ARCTYPE_UUE, &arc_format_uue},
    {ARCTYPE_LZH, &arc_format_lzh},
    {ARCTYPE_LZH_SFX, &arc_format_lzh},
    {ARCTYPE_ZOO, &arc_format_zoo},
    {ARCTYPE_MIME, &arc_format_mime},
    {ARCTYPE_TNEF, &arc_format_tnef},
    {ARCTYPE_MSCOMPRESS, &arc_format_szdd},
    {ARCTYPE_CAB, &arc_format_cab},
    {ARCTYPE_CAB_SFX, &arc_format_cab},
    {ARCTYPE_RAR, &arc_format_rar},
    {ARCTYPE_RAR_SFX, &arc_format_rar},
    {ARCTYPE_BINHEX, &arc_format_binhex},
    {ARCTYPE_BZ2, &arc_format_bz2},
    {ARCTYPE_ACE, &arc_format_ace},
    {ARCTYPE_ACE_SFX, &arc_format_ace},
    {ARCTYPE_BASE64, &arc_format_base64},
    {ARCTYPE_PGP, &arc_format_pgp},
    {ARCTYPE_MACBINARY, &arc_format_macbinary},
    {ARCTYPE_CHM, &arc_format_chm},
    {ARCTYPE_CPIO, &arc_format_cpio},
    {ARCTYPE_RPM, &arc_format_rpm},
    {ARCTYPE_NSIS, &arc_format_nsis},
    {ARCTYPE_7Z, &arc_format_sevenz},
    {ARCTYPE_7Z_SFX, &arc_format_sevenz},
    {ARCTYPE_AUTOIT, &arc_format_autoit},
    {ARCTYPE_AUTOHOTKEY, &arc_format_autoit},
    {ARCTYPE_SAPCAR, &arc_format_sapcar},
    {ARCTYPE_INNO, &arc_format_inno},
    {ARCTYPE_XAR, &arc_format_xar},
    {ARCTYPE_XZ, &arc_format_xz},
    {ARCTYPE_SMART_INSTALL, &arc_format_sim},
    {ARCTYPE_OFFICE_XML, &arc_format_officexml},
    {ARCTYPE_SETUP_FACTORY, &arc_format_setupfactory},
    {ARCTYPE_MSI, &arc_format_msi},
    {ARCTYPE_DEB, &arc_format_deb},
    {ARCTYPE_PYTHON_INSTALLER, &arc_format_pyinst},
    {ARCTYPE_MBOX, &arc_format_mbox},
    {ARCTYPE_MBOX_NETSCAPE, &arc_format_mbox},
    {ARCTYPE_MBOX_EUDORA, &arc_format_mbox},
    {ARCTYPE_MBOX_IMAP, &arc_format_mbox},
    {ARCTYPE_SQUID, &arc_format_squid},
    {ARCTYPE_PEGASUS, &arc_format_pegasus},
    {ARCTYPE_PST, &arc_format_pst},
    {ARCTYPE_OST, &arc_format_ost},
    {ARCTYPE_ISO9660, &arc_format_iso},
    {ARCTYPE_DMG, &arc_format_dmg},
    {ARCTYPE_HFS, &arc_format_hfs},
    {ARCTYPE_WIM, &arc_format_wim},
    {ARCTYPE_EMBEDDED, &arc_format_embedded},
    {ARCTYPE_PDF, &arc_format_pdf},
    {ARCTYPE_XDP, &arc_format_xdp},
};

}  // namespace

const arc_format_t* arc_format_for(uint32_t type) {
    for (const FormatRow& r : kFormats)
        if (r.type == type) return r.ops;  // null when the reader is not linked in
    // A type without a row answers null just as an unlinked reader does, so the caller cannot tell
    // the two apart.
    return nullptr;
}
