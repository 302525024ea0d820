// The staging operations, numbered as the controller's update manifest
// numbers them.
#pragma once

enum CopyMode : int {
    filecopy = 1,
    dircopy = 2,  // in the manifest vocabulary, never staged
    filemove = 3,
    dirmove = 4,
    filedelete = 5,
    dirdelete = 6,
    fileappend = 7,
    dirmake = 8,
    ssib = 9,
    signedunzip = 16,  // in the manifest vocabulary, never staged
};
