/*
 * Runs one HTTP request on libcurl's multi interface, from handle setup to a single posted result.
 * start() configures the handle and adds it to the multi; curl then calls onPrereq, onHeader,
 * onWrite and onXferInfo, which collect headers and body and feed the receive time-out. Trouble
 * met while receiving is recorded in fileError_ or tooLarge_, which result() reads later.
 * onCurlDone() turns curl's code into a response or an exception, and file downloads pass through
 * commitFile() on the worker pool before complete() ends the transfer. The flags finished_ and
 * committing_ keep late timer events from interfering.
 */
#include "core/http/HttpTransfer.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/BuildConfig.h"
#include "core/FileModes.h"
#include "core/Runtime.h"
#include "core/Text.h"
#include "core/Utf8.h"
#include "core/http/CurlFailure.h"
#include "core/http/CurlMulti.h"
#include "core/http/ExtraCertificates.h"
#include "core/http/HttpRules.h"
#include "core/http/TrustStore.h"

namespace kv {

namespace {

void decodeJson(HttpResponse& r) {
  // parse throws on malformed text before isJson is set, so isJson is true only beside a decoded
  // value.
  r.json = nlohmann::ordered_json::parse(r.body);
  r.isJson = true;
}

}  // namespace

// `multi` must not be null, because its executor is taken here. It is kept as a weak reference, so
// the places that need it later lock it and cope with its being gone.
HttpTransfer::HttpTransfer(HttpRequest request, const HttpClientOptions& options,
                           std::shared_ptr<const ExtraCertificates> ca, std::shared_ptr<CurlMulti> multi)
    : request_(std::move(request)),
      options_(options),
      ca_(std::move(ca)),
      multi_(multi),
      executor_(multi->executor()),
      receiveTimer_(executor_) {}

HttpTransfer::~HttpTransfer() {
  // The handle goes before the header list: curl does not copy the list, so it must outlive the
  // handle that points to it.
  if (easy_) curl_easy_cleanup(easy_);
  curl_slist_free_all(headerList_);
  discardTempFile();
}

// The transfer must already be owned by a shared_ptr, because the completion callback holds one to
// keep it alive while curl works. Setup failures also reach `finish` through complete(), so the
// caller has one place to handle errors.
void HttpTransfer::start(Finish finish) {
  finish_ = std::move(finish);
  try {
    configure();
  } catch (...) {
    complete(std::current_exception(), {});
    return;
  }
  auto multi = multi_.lock();
  if (!multi) {
    // This code makes result() report that the client was closed.
    onCurlDone(CURLE_ABORTED_BY_CALLBACK);
    return;
  }
  multi->add(easy_, [self = shared_from_this()](CURLcode code) { self->onCurlDone(code); });
}

void HttpTransfer::configure() {
  const auto& r = request_;
  const std::string where = displayUrl(r.url);
  checkRequest(r);
  if (r.httpsOnly && lowerAscii(std::string_view(r.url).substr(0, 8)) != "https://") {
    throw HttpTransportError(HttpFailureKind::other, "Refused " + where + ": only https addresses are allowed");
  }
  if (ca_ && ca_->loadError) {
    throw HttpTlsError(HttpFailureKind::tls, "TLS setup for " + where + " failed: " + *ca_->loadError);
  }

  easy_ = curl_easy_init();
  if (!easy_) throw HttpTransportError(HttpFailureKind::other, "Request to " + where + " failed: no curl handle");
  if (auto multi = multi_.lock()) multi->adopt(easy_);
  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  const char* protocols = r.httpsOnly ? "https" : "http,https";
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  // The same limit covers redirects; otherwise an https address could lead on to plain http
  // despite httpsOnly.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for its time-outs, which would affect the whole multi-threaded
  // process.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(
      e, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(options_.connectTimeout).count()));
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  // curl writes into this buffer for as long as the handle lives, so it is a member and not a
  // local.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer_.data());
  curl_easy_setopt(e, CURLOPT_USERAGENT, (std::string("kvshell/") + build::kVersion).c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpTransfer::onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &HttpTransfer::onPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::onXferInfo);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
  // curl calls the transfer-info function only when this option is off.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  // Fewer, larger pieces per socket read than curl's 16 KiB default.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  // Every connection trusts the process's shared store (plus the client's extra CAs) instead of
  // curl reading the system bundle again on the core loop.
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &HttpTransfer::onSslContext);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);

  HttpHeaders headers = r.headers;
  bool untyped = false;
  // A JSON null counts as no body, the same as an unset one.
  if (r.body && !r.body->is_null()) {
    bodyText_ = r.body->is_string() ? r.body->get<std::string>() : r.body->dump();
    if (!findHeader(headers, "Content-Type")) {
      if (announcesJson(*r.body)) {
        headers.emplace_back("Content-Type", "application/json");
      } else {
        untyped = true;
      }
    }
    // Without this curl waits for "100 Continue" on larger bodies, which many servers never send.
    if (!findHeader(headers, "Expect")) headers.emplace_back("Expect", "");
  }
  const bool hasBody = r.body && !r.body->is_null();
  if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (r.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else if (r.method != "GET" || hasBody) {
    // A GET with a body needs its method named, because setting POSTFIELDS below turns the request
    // into a POST.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  // A POST without a body still gets a size of 0 and a data pointer; otherwise curl would ask its
  // read callback, by default standard input, for the data.
  if (hasBody || r.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyText_.size()));
    // curl keeps this pointer without copying, so bodyText_ must stay unchanged until the transfer
    // ends. The explicit size lets the body contain NUL bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, bodyText_.data());
  }
  // For example, X-A with value 1 becomes "X-A: 1" and X-A with no value becomes "X-A;". An empty
  // Expect keeps the colon form, which makes curl drop the header it would add itself.
  for (const auto& [name, value] : headers) {
    // "Name;" is how curl sends a header with an empty value; "Name:" would remove it.
    const std::string line = value.empty() && name != "Expect" ? name + ";" : name + ": " + value;
    headerList_ = curl_slist_append(headerList_, line.c_str());
  }
  // Without a type of its own, curl would call a posted body a form.
  if (untyped) headerList_ = curl_slist_append(headerList_, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);
}

// The first call wins and later ones return at once, so `finish` is called one time at most. It is
// posted and not called directly, so it does not run inside start() or a curl callback.
void HttpTransfer::complete(std::exception_ptr error, HttpResponse response) {
  if (finished_) return;
  finished_ = true;
  receiveTimer_.cancel();
  receiveTimerArmed_ = false;
  if (error) discardTempFile();
  asio::post(executor_, [finish = std::move(finish_), error, response = std::move(response)]() mutable {
    finish(error, std::move(response));
  });
}

void HttpTransfer::onCurlDone(CURLcode code) {
  // The receive time-out may have completed the transfer already.
  if (finished_) return;
  std::exception_ptr error;
  HttpResponse response;
  try {
    response = result(code);
  } catch (...) {
    error = std::current_exception();
  }
  // A good file answer is not finished yet: commitFile() must still flush and move the file, and
  // it calls complete() itself.
  if (!error && request_.responseType == HttpResponseType::file) {
    commitFile(std::move(response));
    return;
  }
  complete(error, std::move(response));
}

HttpResponse HttpTransfer::collected() {
  HttpResponse r;
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  r.status = static_cast<int>(status);
  char* effective = nullptr;
  // The address belongs to the handle, so it is copied into the response.
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) r.url = effective;
  r.headers = headers_;
  r.bodySize = received_;
  return r;
}

// Gives the response or throws the HttpError subclass that fits. The order of the checks matters:
// causes recorded by this class come before curl's code, since an aborted write reaches curl as a
// mere write error and would hide the real reason.
HttpResponse HttpTransfer::result(CURLcode code) {
  const std::string where = displayUrl(request_.url);
  const std::string detail = errorBuffer_[0] ? std::string(errorBuffer_.data()) : std::string(curl_easy_strerror(code));
  std::optional<std::string> message;
  if (errorBuffer_[0]) message = std::string(errorBuffer_.data());
  if (code != CURLE_OK) {
    long status = 0;
    if (easy_) curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    // curl gives 0 when no status line has arrived; callers then see no status.
    const std::optional<int> got = status > 0 ? std::optional<int>(static_cast<int>(status)) : std::nullopt;
    if (fileError_) {
      throw HttpTransportError(HttpFailureKind::other, *fileError_, got, curlCodeText(code), fileError_);
    }
    if (tooLarge_) {
      throw HttpTransportError(
          HttpFailureKind::other,
          "Response from " + where + " is larger than " + std::to_string(request_.maxBodyBytes) + " bytes", got,
          curlCodeText(code), message);
    }
    // configure() has already checked the first address, so a refused protocol here comes from a
    // redirect.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && request_.httpsOnly) {
      throw HttpTransportError(HttpFailureKind::other,
                               "Refused " + where + ": it redirects to an address that is not https", got,
                               curlCodeText(code), message);
    }
    // The connection time-out is the one time limit set on the handle; slow answers are caught by
    // receiveTimer_ and do not come through here.
    if (code == CURLE_OPERATION_TIMEDOUT) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options_.connectTimeout).count();
      throw HttpConnectionTimeoutError(HttpFailureKind::connectionTimeout,
                                       "Connection timed out: no connection to " + displayUrl(request_.url, true) +
                                           " within " + std::to_string(ms) + " ms",
                                       got, curlCodeText(code), message);
    }
    if (isTlsFailure(code)) {
      throw HttpTlsError(HttpFailureKind::tls,
                         "TLS handshake with " + displayUrl(request_.url, true) + " failed: " + detail, got,
                         curlCodeText(code), message);
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
      throw HttpTransportError(HttpFailureKind::other, "Request to " + where + " was cancelled: its client was closed",
                               got, curlCodeText(code), message);
    }
    throw HttpTransportError(HttpFailureKind::other, "Request to " + where + " failed: " + detail, got,
                             curlCodeText(code), message);
  }

  HttpResponse r = collected();
  if (!accepts(r.status)) {
    // A refused answer keeps its raw body whatever responseType says, so that callers can read the
    // server's explanation.
    r.body = std::move(body_);
    if (isJsonType(r.headers) && !r.body.empty()) {
      // A malformed JSON body must not replace the bad status as the reported error, so the
      // failure to decode it is swallowed.
      try {
        decodeJson(r);
      } catch (const std::exception&) {
        r.isJson = false;
      }
    }
    const std::string status = std::to_string(r.status);
    throw HttpBadResponseError(HttpFailureKind::badResponse, "Bad response: status " + status + " from " + where,
                               r.status, std::nullopt, "status " + status + " is not accepted",
                               std::make_shared<HttpResponse>(r));
  }
  try {
    switch (request_.responseType) {
      case HttpResponseType::automatic:
        r.body = isJsonType(r.headers) ? std::move(body_) : toValidUtf8(body_);
        // An empty JSON answer, such as a 204 with a JSON type, is accepted without decoding. The
        // test reads r.body because body_ may have been moved from just above.
        if (isJsonType(r.headers) && !trimHeaderValue(r.body).empty()) decodeJson(r);
        break;
      case HttpResponseType::json:
        r.body = std::move(body_);
        // Here JSON was asked for outright, so an empty body makes parse throw and the request
        // fail.
        decodeJson(r);
        break;
      case HttpResponseType::text:
        r.body = toValidUtf8(body_);
        break;
      case HttpResponseType::bytes:
        r.body = std::move(body_);
        break;
      case HttpResponseType::file:
        if (fileError_) throw HttpTransportError(HttpFailureKind::other, *fileError_, r.status);
        if (fileFd_ < 0) openTempFile();  // an empty body still gives an (empty) file
        if (fileError_) throw HttpTransportError(HttpFailureKind::other, *fileError_, r.status);
        break;
      case HttpResponseType::discard:
        break;
    }
  } catch (const nlohmann::json::exception& e) {
    throw HttpTransportError(HttpFailureKind::other, "Response from " + where + " is not valid JSON: " + e.what(),
                             r.status);
  }
  return r;
}

bool HttpTransfer::accepts(int status) const {
  return request_.acceptStatus ? request_.acceptStatus(status) : status >= 200 && status <= 299;
}

void HttpTransfer::armReceiveTimer() {
  touch();
  // Runs again for the request after a redirect; a timer already waiting is kept. A receive
  // time-out of zero turns the limit off.
  if (receiveTimerArmed_ || finished_ || committing_ || options_.receiveTimeout == Duration::zero()) return;
  receiveTimerArmed_ = true;
  receiveTimer_.expires_at(lastActivity_ + options_.receiveTimeout);
  // The weak reference keeps a waiting timer from prolonging the transfer's life.
  receiveTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->onReceiveTimer();
  });
}

void HttpTransfer::onReceiveTimer() {
  receiveTimerArmed_ = false;
  // Cancelling does not recall a handler that is already queued, so the flags are checked again.
  if (finished_ || committing_) return;
  const auto deadline = lastActivity_ + options_.receiveTimeout;
  // The timer is not moved for each piece of data; it checks on expiry instead. With a 30 s limit
  // and the last piece at 20 s, it fires at 30 s and waits again until 50 s.
  if (std::chrono::steady_clock::now() < deadline) {
    // Data came meanwhile: wait for the rest of the window from the last piece.
    receiveTimerArmed_ = true;
    receiveTimer_.expires_at(deadline);
    receiveTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->onReceiveTimer();
    });
    return;
  }
  // Taken off the multi first, so that curl stops working on a transfer that is about to be
  // reported as failed.
  if (auto multi = multi_.lock()) multi->remove(easy_);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options_.receiveTimeout).count();
  const std::string text =
      "Receive timed out: no response data from " + displayUrl(request_.url) + " within " + std::to_string(ms) + " ms";
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  complete(std::make_exception_ptr(
               HttpReceiveTimeoutError(HttpFailureKind::receiveTimeout, text,
                                       status > 0 ? std::optional<int>(static_cast<int>(status)) : std::nullopt,
                                       std::nullopt, "no data for " + std::to_string(ms) + " ms")),
           {});
}

// Forgets the body of an earlier answer. An open temporary file is emptied and rewound, not
// replaced, so tempPath_ stays valid; written_ and flushedFrom_ return to 0 with it because they
// are offsets into that file.
void HttpTransfer::resetBody() {
  body_.clear();
  received_ = 0;
  total_.reset();
  bodyStarted_ = false;
  bodyAccepted_ = false;
  toFile_ = false;
  written_ = 0;
  flushedFrom_ = 0;
  if (fileFd_ >= 0) {
    if (::ftruncate(fileFd_, 0) != 0 || ::lseek(fileFd_, 0, SEEK_SET) != 0) {
      fileError_ = "Cannot write the download to " + request_.destination.string() + ": " + std::strerror(errno);
    }
  }
}

// Runs at the first piece of body, when the headers are complete and the status is known. A
// refused answer is never sent to the file but kept in memory for the error, and it announces no
// total.
bool HttpTransfer::beginBody() {
  bodyStarted_ = true;
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  const bool accepted = accepts(static_cast<int>(status));
  bodyAccepted_ = accepted;
  toFile_ = accepted && request_.responseType == HttpResponseType::file;
  total_ = accepted ? expectedLength(headers_) : std::nullopt;
  if (toFile_ && fileFd_ < 0) openTempFile();
  return !fileError_;
}

bool HttpTransfer::writeBody(const char* data, std::size_t size) {
  if (!toFile_) {
    if (request_.responseType == HttpResponseType::discard && bodyAccepted_) return true;
    // Subtracting from the limit avoids overflow, and min keeps the result from going below 0.
    // With a limit of 100 and 90 bytes held, a piece of 10 fits and one of 11 is refused whole.
    if (size > request_.maxBodyBytes - std::min<std::uint64_t>(body_.size(), request_.maxBodyBytes)) {
      tooLarge_ = true;
      return false;
    }
    body_.append(data, size);
    return true;
  }
  while (size > 0) {
    const ssize_t n = ::write(fileFd_, data, size);
    // An interrupted write is repeated; a short one moves the pointer on and loops for the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fileError_ = "Cannot write the download to " + request_.destination.string() + ": " + std::strerror(errno);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  if (written_ - flushedFrom_ >= kWritebackStep) startWriteback();
  return true;
}

// Starts the disk writes of what has arrived so far on the worker pool, so that the final flush
// has little left to wait for. A copy of the descriptor keeps the job apart from the loop closing it.
void HttpTransfer::startWriteback() {
  const int copy = ::dup(fileFd_);
  // Without a copy nothing is lost: flushedFrom_ stays put, so the next piece tries the range
  // again, and commitFile() flushes the whole file anyway.
  if (copy < 0) return;
  const auto from = static_cast<off_t>(flushedFrom_);
  const auto length = static_cast<off_t>(written_ - flushedFrom_);
  // Moved on before the job runs, so ranges do not overlap: with flushedFrom_ 4 and written_ 12,
  // this job takes 8 bytes from offset 4 and the next starts at 12.
  flushedFrom_ = written_;
  asio::post(Runtime::instance().workers(), [copy, from, length] {
    ::sync_file_range(copy, from, length, SYNC_FILE_RANGE_WRITE);
    ::close(copy);
  });
}

void HttpTransfer::openTempFile() {
  std::error_code ec;
  const auto parent = request_.destination.parent_path();
  // An error here is not reported by itself; if the folder is missing, mkstemp fails and sets
  // fileError_.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::string templ = partFileTemplate(request_.destination);
  // mkstemp puts the real name into templ, which is why tempPath_ is taken from it afterwards. The
  // file starts private to its owner; commitFile() sets the final mode.
  const int fd = ::mkstemp(templ.data());
  if (fd < 0) {
    fileError_ = "Cannot write the download to " + request_.destination.string() + ": " + std::strerror(errno);
    return;
  }
  fileFd_ = fd;
  tempPath_ = templ;
}

// Can be called repeatedly, since both members are reset. After commitFile() has taken them over
// there is nothing left to do here.
void HttpTransfer::discardTempFile() {
  if (fileFd_ >= 0) ::close(fileFd_);
  fileFd_ = -1;
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
}

// Flushing and renaming a large file blocks for a long time, so it runs on the worker pool while the
// loop carries on; success is reported only once the file is durable and at its path.
void HttpTransfer::commitFile(HttpResponse response) {
  committing_ = true;
  receiveTimer_.cancel();
  receiveTimerArmed_ = false;
  // The job now owns the descriptor and the path. Emptying the members keeps complete() and the
  // destructor from closing or deleting a file still in use.
  const int fd = std::exchange(fileFd_, -1);
  std::string temp = std::exchange(tempPath_, {});
  // `self` keeps the transfer alive during the job, and the work guard keeps the executor's loop
  // from running dry before the result is posted back.
  auto job = [self = shared_from_this(), guard = asio::make_work_guard(executor_), fd, temp = std::move(temp),
              response = std::move(response)]() mutable {
    const auto& dest = self->request_.destination;
    std::exception_ptr error;
    // Reads errno, so it must be called straight after the failing call, before close or unlink
    // can change it.
    const auto fail = [&](const char* what) {
      error = std::make_exception_ptr(HttpTransportError(
          HttpFailureKind::other,
          "Cannot " + std::string(what) + " the download to " + dest.string() + ": " + std::strerror(errno),
          response.status));
    };
    // The user's file, made as any other program makes one.
    ::fchmod(fd, withUmask(0666));
    if (::fsync(fd) != 0) fail("write");
    ::close(fd);
    // Skipped after a failed flush, so a file already at the destination is replaced only by a
    // complete one.
    if (!error && ::rename(temp.c_str(), dest.c_str()) != 0) fail("move");
    if (error) {
      ::unlink(temp.c_str());
    } else {
      response.file = dest;
    }
    // Back to the executor, because complete() changes state that the loop uses.
    asio::post(self->executor_,
               [self, error, response = std::move(response)]() mutable { self->complete(error, std::move(response)); });
  };
  asio::post(Runtime::instance().workers(), std::move(job));
}

// Receives one header line at a time, not NUL-terminated. Returning anything but the full length
// would make curl abort the transfer.
std::size_t HttpTransfer::onHeader(char* data, std::size_t size, std::size_t count, void* selfp) {
  auto* self = static_cast<HttpTransfer*>(selfp);
  const std::size_t len = size * count;
  self->touch();
  const std::string_view line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a redirect or an interim 1xx): only the last one counts.
    self->headers_.clear();
    self->resetBody();
    return len;
  }
  const auto text = trimHeaderValue(line);
  if (text.empty()) return len;
  // A line that starts with a blank continues the previous value: "X-A: one" followed by " two"
  // gives "one two".
  if ((line.front() == ' ' || line.front() == '\t') && !self->headers_.empty()) {
    self->headers_.back().second += " " + std::string(text);
    return len;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return len;
  self->headers_.emplace_back(std::string(trimHeaderValue(text.substr(0, colon))),
                              std::string(trimHeaderValue(text.substr(colon + 1))));
  return len;
}

std::size_t HttpTransfer::onWrite(char* data, std::size_t size, std::size_t count, void* selfp) {
  auto* self = static_cast<HttpTransfer*>(selfp);
  const std::size_t len = size * count;
  self->touch();
  // Returning 0 makes curl stop with a write error; result() then finds the cause in fileError_ or
  // tooLarge_.
  if (!self->bodyStarted_ && !self->beginBody()) return 0;
  if (!self->writeBody(data, len)) return 0;
  self->received_ += len;
  // One report waits on the loop at a time and carries the latest count when it runs, so a fast
  // body costs a handful of reports instead of one per piece.
  if (self->request_.onProgress && self->bodyAccepted_ && !self->progressQueued_) {
    self->progressQueued_ = true;
    asio::post(self->executor_, [me = self->shared_from_this()] {
      me->progressQueued_ = false;
      // A new answer may have reset the body since this was queued; its count is then not
      // reported.
      if (me->bodyAccepted_) me->request_.onProgress(me->received_, me->total_);
    });
  }
  return len;
}

// curl calls this once connected and before sending the request, so connecting does not use up the
// receive window.
int HttpTransfer::onPrereq(void* selfp, char*, char*, int, int) {
  static_cast<HttpTransfer*>(selfp)->armReceiveTimer();
  return CURL_PREREQFUNC_OK;
}

int HttpTransfer::onXferInfo(void* selfp, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* self = static_cast<HttpTransfer*>(selfp);
  // curl also calls this when nothing moves, so only a changed upload count is activity. A long
  // upload therefore does not run into the receive time-out.
  if (uploaded != self->lastUploaded_) {
    self->lastUploaded_ = uploaded;
    self->touch();
  }
  return 0;
}

CURLcode HttpTransfer::onSslContext(CURL*, void* sslContext, void* selfp) {
  const auto& ca = static_cast<HttpTransfer*>(selfp)->ca_;
  X509_STORE* store = ca ? ca->store() : TrustStore::system();
  // Fails the connection when there is no store to check certificates against.
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  // The set1 form takes its own reference, so the shared store outlives this connection's context.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), store);
  return CURLE_OK;
}

}  // namespace kv
