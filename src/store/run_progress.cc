/*
 * Keeps the life of a run in the runs table, where a resume that is not NULL marks the row that
 * can still go on. beginRun closes such a row and adds a fresh one, saveRun updates it or adds it
 * when missing, readResume reads it, and finishRun clears its resume. Each statement finds the row
 * by key and that mark, so ended rows are left alone.
 */
#include "store/run_progress.h"

StoreError beginRun(StoreDb& db, std::string_view runKey, RunKind kind,
                    std::string_view resumeState, const std::string& stamp) {
  WriteTransaction txn(db.get());
  int rc = txn.begin();
  if (rc != SQLITE_OK) {
    return db.fail(rc, "write");
  }
  {
    // Given up by --restart, or by a run that lost its checkpoint file: it
    // ended when it was last saved.
    StatementUse end = db.sql(
        "UPDATE runs SET ended = saved, resume = NULL WHERE run_key = ?1 AND "
        "resume IS NOT NULL");
    end->bindText(1, runKey);
    rc = end->step();
    if (rc != SQLITE_DONE) {
      return db.fail(rc, "write");
    }
    // Must follow the update: the table allows one resumable row a key, the uniqueness that
    // saveRun's ON CONFLICT relies on. Sharing a transaction, a failed insert does not cost the
    // old run its resume state.
    StatementUse add = db.sql(
        "INSERT INTO runs (run_key, only_new, started, resume, saved) VALUES "
        "(?1, ?2, ?3, ?4, ?3)");
    add->bindText(1, runKey);
    add->bindInt(2, kind == RunKind::kUpdate ? 1 : 0);
    add->bindText(3, stamp);
    add->bindText(4, resumeState);
    rc = add->step();
    if (rc != SQLITE_DONE) {
      return db.fail(rc, "write");
    }
  }
  rc = txn.commit();
  return rc == SQLITE_OK ? StoreError{} : db.fail(rc, "write");
}

RunSaved saveRun(StoreDb& db, std::string_view runKey,
                 std::optional<int64_t> site,
                 std::optional<std::string_view> afterBook,
                 std::string_view resumeState, const std::string& stamp) {
  RunSaved out;
  // The two statements differ only on conflict: without a site, the row's site_id and after_book
  // stay as they were. For a new row ?2 is then left unbound, which SQLite reads as NULL.
  StatementUse q =
      site ? db.sql(
                 "INSERT INTO runs (run_key, site_id, after_book, resume, "
                 "started, saved) VALUES (?1, ?2, ?3, ?4, ?5, ?5) ON CONFLICT "
                 "(run_key) WHERE resume IS NOT NULL DO UPDATE SET site_id = "
                 "excluded.site_id, after_book = excluded.after_book, resume "
                 "= excluded.resume, saved = excluded.saved RETURNING run_id")
           : db.sql(
                 "INSERT INTO runs (run_key, site_id, after_book, resume, "
                 "started, saved) VALUES (?1, ?2, ?3, ?4, ?5, ?5) ON CONFLICT "
                 "(run_key) WHERE resume IS NOT NULL DO UPDATE SET resume = "
                 "excluded.resume, saved = excluded.saved RETURNING run_id");
  q->bindText(1, runKey);
  if (site) {
    q->bindInt(2, *site);
  }
  q->bindOptionalText(3, afterBook);
  q->bindText(4, resumeState);
  q->bindText(5, stamp);
  int rc = q->step();
  if (rc != SQLITE_ROW) {
    out.err = db.fail(rc, "write");
    return out;
  }
  out.runId = q->integer(0);
  // RETURNING's statement writes as it steps to its end.
  rc = q->step();
  // runId is already set if this fails, so err has to be checked before runId is used.
  if (rc != SQLITE_DONE) {
    out.err = db.fail(rc, "write");
  }
  return out;
}

ResumeState readResume(StoreDb& db, std::string_view runKey) {
  ResumeState out;
  StatementUse q = db.sql(
      "SELECT resume FROM runs WHERE run_key = ?1 AND resume IS NOT NULL");
  q->bindText(1, runKey);
  int rc = q->step();
  if (rc == SQLITE_ROW) {
    // An empty state still counts as a run that can go on; only NULL does not.
    out.state = std::string(q->text(0));
    return out;
  }
  if (rc != SQLITE_DONE) {
    out.err = db.fail(rc, "read");
    return out;
  }
  StatementUse others = db.sql(
      "SELECT run_key FROM runs WHERE resume IS NOT NULL ORDER BY run_key");
  while ((rc = others->step()) == SQLITE_ROW) {
    out.otherRuns.emplace_back(others->text(0));
  }
  if (rc != SQLITE_DONE) {
    // A list cut short by an error is dropped, so that it cannot pass for the full one.
    out.otherRuns.clear();
    out.err = db.fail(rc, "read");
  }
  return out;
}

StoreError finishRun(StoreDb& db, std::string_view runKey,
                     const std::string& stamp) {
  // Sets finished, which beginRun leaves alone when it ends a run that was given up. A second call
  // matches no row and still steps to SQLITE_DONE, so it succeeds.
  StatementUse q = db.sql(
      "UPDATE runs SET ended = ?2, finished = 1, resume = NULL WHERE run_key "
      "= ?1 AND resume IS NOT NULL");
  q->bindText(1, runKey);
  q->bindText(2, stamp);
  int rc = q->step();
  return rc == SQLITE_DONE ? StoreError{} : db.fail(rc, "write");
}
