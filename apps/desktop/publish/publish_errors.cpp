/*
 * Turns a PublishError kind into its sentence, filling the placeholders from the two optional
 * texts.
 */
#include "publish/publish_errors.hpp"

namespace kestrova::publish {

// Kinds without placeholders ignore both texts. HttpStatus with "403" and "Forbidden" gives "HTTP
// 403: Forbidden", and HostNotHttps with the file name and "xPost" gives "publish-hosts.json:
// xPost must be an https address".
std::string publish_error(PublishError kind, std::string_view first, std::string_view second) {
  const std::string a(first);
  const std::string b(second);
  switch (kind) {
    case PublishError::FileNotUtf8:
      return "stream did not contain valid UTF-8";
    case PublishError::FileEmpty:
      return a + " is empty and was not replaced";
    case PublishError::FileDamaged:
      return a + " is damaged and was not replaced: " + b;
    case PublishError::UnknownCredential:
      return "unknown credential " + a;
    case PublishError::HostNotHttps:
      return a + ": " + b + " must be an https address";
    case PublishError::HostsFileDamaged:
      return a + " is damaged: " + b;
    case PublishError::CaFileNotAbsolute:
      return a + ": caFile must be the absolute path of a file";
    case PublishError::ChooseDestination:
      return "choose YouTube or X";
    case PublishError::TakeNotOnDisk:
      return "that take is not on disk";
    case PublishError::CredentialNotSet:
      return a + " is not set";
    case PublishError::ExportEmpty:
      return "the export is empty";
    case PublishError::HttpStatus:
      return "HTTP " + a + ": " + b;
    case PublishError::XNoMediaId:
      return "X did not return a media id";
    case PublishError::XStillProcessing:
      return "X is still processing media " + a + ". Nothing else was posted.";
    case PublishError::XRejectedVideo:
      return "X rejected the video";
    case PublishError::XNoPostId:
      return "X did not return a post id";
    case PublishError::YouTubeNoAccessToken:
      return "YouTube did not return an access token";
    case PublishError::YouTubeNoUploadUrl:
      return "YouTube did not return an upload URL";
    case PublishError::YouTubeNoVideoId:
      return "YouTube upload did not return a video id: " + a;
  }
  // Every enumerator returns inside the switch, so this line runs only for a value outside them,
  // such as one cast from an integer, and gives back the first text unchanged.
  return a;
}

}  // namespace kestrova::publish
