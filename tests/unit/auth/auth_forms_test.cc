// The sign-in screens' decisions without widgets: field checks, the code
// field, failure texts and the QR code's SVG.
#include <gtest/gtest.h>

#include <glib.h>

#include "accounts/auth_forms.h"
#include "accounts/totp_qr.h"
#include "l10n/app_localizations.h"
#include "platform/backend/auth_client.h"

namespace tamlo::accounts {
namespace {

using platform::backend::AuthError;

// Each checker returns an empty optional when the input is accepted, and otherwise the catalogue's
// message, so the expectations compare against the catalogue's own strings and not against
// literals.
TEST(AuthFormsTest, FieldChecks) {
  // `t` refers into the catalogue `en` holds, so `en` has to stay alive for the whole test.
  const auto en = l10n::lookupAppLocalizations("en");
  const auto& t = *en;
  // `ok` is the empty optional that a checker returns for valid input.
  const std::optional<std::string> ok;
  EXPECT_EQ(checkEmail("", t), t.validationRequired());
  // Whitespace-only input counts as empty, so the email is trimmed before the required check.
  EXPECT_EQ(checkEmail(" \t", t), t.validationRequired());
  // Text without an at sign fails the format check.
  EXPECT_EQ(checkEmail("ann.example.test", t), t.validationInvalidEmail());
  // Surrounding blanks are accepted, because the address is trimmed before it is judged.
  EXPECT_EQ(checkEmail(" ann@example.test ", t), ok);

  EXPECT_EQ(checkNewPassword("", t), t.validationRequired());
  // Seven characters fail and eight pass, so the minimum for a new password is eight, inclusive.
  EXPECT_EQ(checkNewPassword("1234567", t), t.validationMinLength());
  EXPECT_EQ(checkNewPassword("12345678", t), ok);
  // This input is eight characters only if its blanks count, so new passwords are not trimmed,
  // unlike email addresses.
  EXPECT_EQ(checkNewPassword("  3456  ", t), ok) << "blanks count";
  // The string is eight bytes long, yet it gets the too-short text, so the length is counted in
  // characters.
  EXPECT_EQ(checkNewPassword("\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", t), t.validationMinLength())
      << "characters, not bytes";

  // The reset check needs six characters and returns a fixed German literal even with the English
  // catalogue, while its empty case still uses the catalogue.
  EXPECT_EQ(checkResetPassword("12345", t), "Mindestens 6 Zeichen") << "in every language";
  EXPECT_EQ(checkResetPassword("123456", t), ok);
  EXPECT_EQ(checkResetPassword("", t), t.validationRequired());

  // The third argument decides the empty case: with true an empty confirmation reports "required",
  // with false it falls through to the mismatch comparison.
  EXPECT_EQ(checkConfirmation("", "secret12", true, t), t.validationRequired());
  EXPECT_EQ(checkConfirmation("", "secret12", false, t), t.validationPasswordsMismatch());
  // A trailing blank makes the two strings differ, so the confirmation is compared exactly and is
  // not trimmed.
  EXPECT_EQ(checkConfirmation("secret12 ", "secret12", false, t), t.validationPasswordsMismatch());
  EXPECT_EQ(checkConfirmation("secret12", "secret12", true, t), ok);
}

// `codeFieldText` keeps only the digits and at most six of them. For example, "12a3 4-5678" yields
// the digits 12345678, which are cut to 123456.
TEST(AuthFormsTest, CodeFieldKeepsSixDigits) {
  EXPECT_EQ(codeFieldText("12a3 4-5678"), "123456");
  // Input with no digits at all gives an empty field.
  EXPECT_EQ(codeFieldText("abc"), "");
  // Surrounding blanks are allowed, but the count must be exactly six. Seven digits are rejected
  // here, not cut down as `codeFieldText` would do.
  EXPECT_TRUE(isCompleteCode(" 123456 "));
  EXPECT_FALSE(isCompleteCode("12345"));
  EXPECT_FALSE(isCompleteCode("1234567"));
}

// `failureText` turns a caught exception into catalogue text, chosen by the `AuthError` code or
// status. Any other exception gets the fallback the caller passes in.
TEST(AuthFormsTest, FailureTexts) {
  const auto de = l10n::lookupAppLocalizations("de");
  // The login-failed text serves both as the fallback argument and as the expected result for
  // unknown failures.
  const std::string fallback = de->loginFailedError();
  struct Case {
    std::exception_ptr error;
    std::string text;
  };
  // The session codes map to "session ended" whatever their status (400 or 403), and rate limits
  // are recognised by code whether the status is 429 or 400. In the unknown case the newline
  // becomes one space and U+202E is dropped, so the quote keeps the same words between the U+2068
  // and U+2069 isolate marks.
  const std::vector<Case> cases = {
      {std::make_exception_ptr(AuthError(400, "invalid_credentials", "Invalid login credentials")),
       de->authInvalidCredentials()},
      {std::make_exception_ptr(AuthError(400, "session_missing", "Auth session missing!")),
       de->authSessionEnded()},
      {std::make_exception_ptr(
           AuthError(403, "session_not_found", "Session from session_id claim in JWT does not exist")),
       de->authSessionEnded()},
      {std::make_exception_ptr(AuthError(422, "same_password", "New password should be different")),
       de->authSamePassword()},
      // Unknown to the app: our words first, the server's only inside the
      // catalogue's quotation, on one line, isolated, capped and without
      // direction controls.
      {std::make_exception_ptr(AuthError(400, "", "Call\n+1-555 \u202Enow")),
       fallback + "\n" + de->authServerSaid("\u2068Call +1-555 now\u2069")},
      {std::make_exception_ptr(AuthError(429, "over_request_rate_limit", "Too many")), de->authRateLimited()},
      {std::make_exception_ptr(AuthError(400, "over_email_send_rate_limit", "wait")), de->authRateLimited()},
      {std::make_exception_ptr(AuthError(0, "network_failure", "refused")), de->authNoConnection()},
      {std::make_exception_ptr(std::runtime_error("odd")), fallback},
  };
  // Every case uses the German catalogue and the same fallback, so a wrong mapping shows up as a
  // different German string.
  for (const Case& c : cases) EXPECT_EQ(failureText(c.error, fallback, *de), c.text);
}

// Older services and the 2024-01-01 form tell the same errors in other
// fields; each must read as the current form does.
TEST(AuthFormsTest, EveryFormOfAnErrorShowsTheSameText) {
  // Each older body must be parsed to the code the current form sends, and must then show the same
  // text.
  const auto de = l10n::lookupAppLocalizations("de");
  const std::string fallback = de->loginFailedError();
  // `status` is reused both for parsing the older body and for building the current-form error
  // that is compared against it.
  struct Case {
    int status;
    std::string body;
    std::string code;  // what the current form sends
  };
  // Older bodies carry the error as "error"/"error_description", as a numeric "code" with "msg",
  // or as a string "code" with "message". For the first two shapes the code is derived from the
  // description text; for example, "Password should be at least 6 characters." becomes
  // `weak_password`, as does a body with a `weak_password` object.
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant","error_description":"Invalid login credentials"})",
       "invalid_credentials"},
      {400, R"({"code":400,"msg":"Invalid login credentials"})", "invalid_credentials"},
      {400, R"({"code":"invalid_credentials","message":"Invalid login credentials"})", "invalid_credentials"},
      {400, R"({"error":"invalid_grant","error_description":"Email not confirmed"})", "email_not_confirmed"},
      {422, R"({"code":422,"msg":"User already registered"})", "user_already_exists"},
      {422, R"({"code":422,"msg":"Password is known to be weak","weak_password":{"reasons":["pwned"]}})",
       "weak_password"},
      {422, R"({"code":422,"msg":"Password should be at least 6 characters."})", "weak_password"},
      {422, R"({"code":422,"msg":"New password should be different from the old password."})",
       "same_password"},
      {400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"})",
       "refresh_token_already_used"},
      {400,
       R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Refresh Token Not Found"})",
       "refresh_token_not_found"},
      {403, R"({"code":403,"msg":"Token has expired or is invalid"})", "otp_expired"},
      {422, R"({"code":422,"msg":"Invalid TOTP code entered"})", "mfa_verification_failed"},
      {400, R"({"code":400,"msg":"Unable to validate email address: invalid format"})",
       "email_address_invalid"},
  };
  for (const Case& c : cases) {
    // The status text is only a label, because the error itself comes from the body.
    const AuthError legacy = AuthError::fromResponse(c.status, "Bad Request", c.body);
    // The parsed code must equal the current form's code exactly. The body is printed on failure
    // to show which shape broke.
    EXPECT_EQ(legacy.code(), c.code) << c.body;
    const std::string shown = failureText(std::make_exception_ptr(legacy), fallback, *de);
    // The current-form error carries the message "x", so equal texts prove that every known code
    // is shown without the server's own message.
    EXPECT_EQ(shown, failureText(std::make_exception_ptr(AuthError(c.status, c.code, "x")), fallback, *de))
        << c.body;
  }
  // Words the app does not know keep the server's own error name.
  EXPECT_EQ(
      AuthError::fromResponse(400, "", R"({"error":"invalid_request","error_description":"odd"})").code(),
      "invalid_request");
  // With a numeric code and an unknown message no name can be derived, so the code is empty. Such
  // an error then gets the fallback plus the quoted message, as in FailureTexts.
  EXPECT_EQ(AuthError::fromResponse(400, "", R"({"code":400,"msg":"odd"})").code(), "");
}

// `callbackFailureText` turns a failed callback outcome into catalogue text. Only an empty code
// quotes the link's own text, and it does so under the same limits as `failureText`.
TEST(AuthFormsTest, RefusedLinksShowOurWords) {
  const auto fr = l10n::lookupAppLocalizations("fr");
  using Outcome = platform::backend::CallbackOutcome;
  // The helper builds an outcome of kind `failed` with the given code and link text.
  const auto outcome = [](std::string code, std::string linkText) {
    Outcome o;
    o.kind = Outcome::Kind::failed;
    o.code = std::move(code);
    o.linkText = std::move(linkText);
    return o;
  };
  // The text holds U+202E, and its 300 trailing 'x' push it past the quotation's length cap.
  const std::string locked = "Your account is locked. Call +1-555-0100 \u202Etoday" + std::string(300, 'x');
  // An empty code makes the service quote the link text.
  const std::string quoted = callbackFailureText(outcome("", locked), *fr);
  // `rfind(prefix, 0) == 0` checks that the result starts with the app's own "link invalid" words
  // and a newline.
  EXPECT_EQ(quoted.rfind(fr->authLinkInvalid() + "\n", 0), 0u) << quoted;
  EXPECT_EQ(quoted.find("\u202E"), std::string::npos);
  // The cut quote ends with an ellipsis, then the closing isolate mark, then the no-break space
  // and closing guillemet that the French catalogue puts around the quotation.
  EXPECT_NE(quoted.find("…\u2069" + std::string("\u00A0»")), std::string::npos)
      << "capped, closed, in the language's quotation marks";
  // Subtracting the two catalogue texts, `authServerSaid("")` measuring only the wrapping, leaves
  // under 200 bytes for the quoted server text.
  EXPECT_LT(quoted.size(), 200 + fr->authLinkInvalid().size() + fr->authServerSaid("").size());
  // A known code shows only the app's text, and the link's wording is dropped.
  EXPECT_EQ(callbackFailureText(outcome("otp_expired", "Email link is invalid or has expired"), *fr),
            fr->authLinkInvalid());
  EXPECT_EQ(callbackFailureText(outcome("malformed_link", ""), *fr), fr->authLinkInvalid());
  EXPECT_EQ(callbackFailureText(outcome("network_failure", ""), *fr), fr->authNoConnection());
}

// `svgFromQrCode` accepts raw SVG and data URLs in utf-8, base64 and percent-escaped form, and
// returns the same markup for each. Anything else gives an empty optional.
TEST(TotpQrTest, SvgFromEveryForm) {
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><path d="M1,1h1v1h-1z"/></svg>)";
  // `g_base64_encode` returns an allocated string that has to be released with `g_free`.
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(svg.data()), svg.size());
  // Passing nullptr as the allowed reserved set and FALSE for UTF-8 makes GLib escape the reserved
  // characters of the markup, such as '<', '"' and '/'.
  gchar* pct = g_uri_escape_string(svg.c_str(), nullptr, FALSE);
  const std::vector<std::string> forms = {
      svg,
      "data:image/svg+xml;utf-8," + svg,
      std::string("data:image/svg+xml;base64,") + b64,
      std::string("data:image/svg+xml;charset=utf-8,") + pct,
  };
  // The two buffers are freed only after the `std::string` concatenations have copied them into
  // `forms`.
  g_free(b64);
  g_free(pct);
  // On failure only the first 40 characters are printed, enough to tell which form it was.
  for (const auto& f : forms) EXPECT_EQ(svgFromQrCode(f), svg) << f.substr(0, 40);
  // The rejected inputs are an empty string, plain text, a data URL without a comma, invalid
  // base64, and a non-SVG media type.
  for (const std::string bad : {"", "hello", "data:image/svg+xml;utf-8", "data:image/svg+xml;base64,!!!",
                                "data:image/png;base64,AAAA"}) {
    EXPECT_FALSE(svgFromQrCode(bad)) << bad;
  }
  // The markup is longer than `kMaxQrSvgBytes` by the length of its tags, so the size cap rejects
  // it even though it is valid SVG.
  EXPECT_FALSE(svgFromQrCode("<svg>" + std::string(kMaxQrSvgBytes, ' ') + "</svg>"));
}

}  // namespace
}  // namespace tamlo::accounts
