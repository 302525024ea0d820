#include "UpdateManifest.h"

#include "CopyMode.h"
#include "StoragePath.h"

const char* const kUpdateManifestHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KAVEL_Update>\n";
const char* const kUpdateManifestFooter = "</KAVEL_Update>\n\n";

bool updateManifestEntry(const FileRecord& record, bool useSource, std::string& text) {
    // Values go into the manifest exactly as they are: the controller reads
    // them so. Names holding markup are refused before anything is staged
    // (the driver's componentID and image name checks).
    const std::string s = useSource ? record.source : afterPartition(record.destination);
    std::string d = record.destination;
    if (record.mode == dirdelete) {
        d = record.source;
    } else if (record.mode == ssib) {
        d = fileNameOf(record.source);
    }
    const std::string& kavelSource = record.source;
    std::string modePart;
    switch (record.mode) {
        case filecopy:
            modePart = "<Source>" + s + "</Source><Destination>" + d +
                       "</Destination><Mode>filecopy</Mode>";
            break;
        case fileappend:
            modePart = "<Source>" + s + "</Source><Destination>" + d +
                       "</Destination><Mode>fileappend</Mode>";
            break;
        case filemove:
            modePart = "<SourceKAVEL>" + kavelSource + "</SourceKAVEL>\n<Destination>" + d +
                       "</Destination>\n<Mode>filemove</Mode>\n";
            break;
        case dirmove:
            modePart = "<SourceKAVEL>" + kavelSource + "</SourceKAVEL>\n<Destination>" + d +
                       "</Destination><Mode>dirmove</Mode>\n";
            break;
        case filedelete:
            modePart = "<Destination>" + d + "</Destination>\n<Mode>filedelete</Mode>\n";
            break;
        case dirdelete:
            modePart = "<Destination>" + d + "</Destination>\n<Mode>dirdelete</Mode>\n";
            break;
        case dirmake:
            modePart = "<Destination>" + d + "</Destination><Mode>dirmake</Mode>\n";
            break;
        case ssib:
            modePart = "<Source>" + d + "</Source>\n<Mode>ssib</Mode>\n";
            break;
        default:
            return false;
    }
    std::string algorithm;
    if (!d.empty()) {
        algorithm = record.hashAlgorithm == 1 ? "<Algorithm>MD5</Algorithm>\n"
                                              : "<Algorithm>SHA1</Algorithm>\n";
    }
    text = "\t<File order=\"" + std::to_string(record.order) + "\"><Hash>" + record.hash +
           "</Hash>" + modePart + algorithm + "</File>\n";
    return true;
}
