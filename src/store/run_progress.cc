#include "store/run_progress.h"

StoreError saveRun(StoreDb& db, std::string_view runKey,
                   std::optional<int64_t> site,
                   std::optional<std::string_view> afterBook, bool newRun,
                   std::string_view resumeState, const std::string& stamp) {
  StatementUse q =
      site || newRun
          ? db.sql(
                "INSERT INTO runs (run_key, site_id, after_book, resume, "
                "saved) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (run_key) "
                "DO UPDATE SET site_id = excluded.site_id, after_book = "
                "excluded.after_book, resume = excluded.resume, saved = "
                "excluded.saved")
          : db.sql(
                "INSERT INTO runs (run_key, site_id, after_book, resume, "
                "saved) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (run_key) "
                "DO UPDATE SET resume = excluded.resume, saved = "
                "excluded.saved");
  q->bindText(1, runKey);
  if (site) {
    q->bindInt(2, *site);
  }
  q->bindOptionalText(3, afterBook);
  q->bindText(4, resumeState);
  q->bindText(5, stamp);
  int rc = q->step();
  return rc == SQLITE_DONE ? StoreError{} : db.fail(rc, "write");
}

ResumeState readResume(StoreDb& db, std::string_view runKey) {
  ResumeState out;
  StatementUse q = db.sql("SELECT resume FROM runs WHERE run_key = ?1");
  q->bindText(1, runKey);
  int rc = q->step();
  if (rc == SQLITE_ROW) {
    out.state = std::string(q->text(0));
    return out;
  }
  if (rc != SQLITE_DONE) {
    out.err = db.fail(rc, "read");
    return out;
  }
  StatementUse others = db.sql("SELECT run_key FROM runs ORDER BY run_key");
  while ((rc = others->step()) == SQLITE_ROW) {
    out.otherRuns.emplace_back(others->text(0));
  }
  if (rc != SQLITE_DONE) {
    out.otherRuns.clear();
    out.err = db.fail(rc, "read");
  }
  return out;
}

StoreError forgetRun(StoreDb& db, std::string_view runKey) {
  StatementUse q = db.sql("DELETE FROM runs WHERE run_key = ?1");
  q->bindText(1, runKey);
  int rc = q->step();
  return rc == SQLITE_DONE ? StoreError{} : db.fail(rc, "write");
}
