-- QORV's results on a PostgreSQL server (15 or later), for a district or a research network.
-- Applied by the administrator, once per database, as its owner:
--     createdb qorv && psql -v ON_ERROR_STOP=1 -d qorv -f qorv.sql
-- Running it again changes nothing. A later row format comes as a new step at the end of this
-- file (qorv.format says which steps a database has had); the table is never made anew.
--
-- Roles (group roles, no login of their own; give them to login roles, e.g.
--     CREATE ROLE school12 LOGIN IN ROLE qorv_station;  -- one per station or per school
--     CREATE ROLE analyst LOGIN IN ROLE qorv_reader;):
--   qorv_station  adds test rows and nothing else: it cannot read, change or delete any row,
--                 its own included, so a station never sees another subject's answers;
--   qorv_reader   reads the rows (qorv-report, the results window, any SQL tool);
--   qorv_admin    reads, and deletes a subject's tests; each deletion is recorded in
--                 qorv.deletions, and a test deleted never comes back from a station.

\set ON_ERROR_STOP on
BEGIN;
SET LOCAL client_min_messages = warning;
-- Two administrators at once: one after the other.
DO $lock$ BEGIN PERFORM pg_advisory_xact_lock(hashtext('qorv.sql')); END $lock$;

DO $roles$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'qorv_station') THEN
        CREATE ROLE qorv_station NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'qorv_reader') THEN
        CREATE ROLE qorv_reader NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'qorv_admin') THEN
        CREATE ROLE qorv_admin NOLOGIN IN ROLE qorv_reader;
    END IF;
END
$roles$;

CREATE SCHEMA IF NOT EXISTS qorv;
REVOKE ALL ON SCHEMA qorv FROM PUBLIC;
GRANT USAGE ON SCHEMA qorv TO qorv_station, qorv_reader, qorv_admin;

-- Which format steps this database has had.
CREATE TABLE IF NOT EXISTS qorv.format (
    step integer PRIMARY KEY,
    applied_at timestamptz NOT NULL DEFAULT now(),
    what text NOT NULL
);
REVOKE ALL ON qorv.format FROM PUBLIC;
GRANT SELECT ON qorv.format TO qorv_reader, qorv_admin;

-- ---------------------------------------------------------------- step 1: the 202-column row
-- One row per test, one column per column of the results file. Code, name and station are
-- kept as typed (without the leading ' the file puts before a text that a spreadsheet would
-- run as a formula). Start and end are instants; their offsets from UTC at the station, in
-- minutes, keep the local times the file shows. Ratings and item times are empty (NULL) where
-- no answer was given or the item was never continued.
CREATE TABLE IF NOT EXISTS qorv.tests (
    test_id uuid PRIMARY KEY,
    station text NOT NULL,
    code text NOT NULL,
    name text NOT NULL,
    test_date date NOT NULL,
    started_at timestamptz NOT NULL,
    start_offset smallint NOT NULL CHECK (start_offset BETWEEN -1080 AND 1080),
    ended_at timestamptz,
    end_offset smallint CHECK (end_offset BETWEEN -1080 AND 1080),
    completed boolean NOT NULL,
    v1 smallint CHECK (v1 BETWEEN -1 AND 7),
    v2 smallint CHECK (v2 BETWEEN -1 AND 7),
    v3 smallint CHECK (v3 BETWEEN -1 AND 7),
    v4 smallint CHECK (v4 BETWEEN -1 AND 7),
    v5 smallint CHECK (v5 BETWEEN -1 AND 7),
    v6 smallint CHECK (v6 BETWEEN -1 AND 7),
    v7 smallint CHECK (v7 BETWEEN -1 AND 7),
    v8 smallint CHECK (v8 BETWEEN -1 AND 7),
    v9 smallint CHECK (v9 BETWEEN -1 AND 7),
    v10 smallint CHECK (v10 BETWEEN -1 AND 7),
    v11 smallint CHECK (v11 BETWEEN -1 AND 7),
    v12 smallint CHECK (v12 BETWEEN -1 AND 7),
    v13 smallint CHECK (v13 BETWEEN -1 AND 7),
    v14 smallint CHECK (v14 BETWEEN -1 AND 7),
    v15 smallint CHECK (v15 BETWEEN -1 AND 7),
    v16 smallint CHECK (v16 BETWEEN -1 AND 7),
    v17 smallint CHECK (v17 BETWEEN -1 AND 7),
    v18 smallint CHECK (v18 BETWEEN -1 AND 7),
    v19 smallint CHECK (v19 BETWEEN -1 AND 7),
    v20 smallint CHECK (v20 BETWEEN -1 AND 7),
    v21 smallint CHECK (v21 BETWEEN -1 AND 7),
    v22 smallint CHECK (v22 BETWEEN -1 AND 7),
    v23 smallint CHECK (v23 BETWEEN -1 AND 7),
    v24 smallint CHECK (v24 BETWEEN -1 AND 7),
    v25 smallint CHECK (v25 BETWEEN -1 AND 7),
    v26 smallint CHECK (v26 BETWEEN -1 AND 7),
    v27 smallint CHECK (v27 BETWEEN -1 AND 7),
    v28 smallint CHECK (v28 BETWEEN -1 AND 7),
    v29 smallint CHECK (v29 BETWEEN -1 AND 7),
    v30 smallint CHECK (v30 BETWEEN -1 AND 7),
    v31 smallint CHECK (v31 BETWEEN -1 AND 7),
    v32 smallint CHECK (v32 BETWEEN -1 AND 7),
    v33 smallint CHECK (v33 BETWEEN -1 AND 7),
    v34 smallint CHECK (v34 BETWEEN -1 AND 7),
    v35 smallint CHECK (v35 BETWEEN -1 AND 7),
    v36 smallint CHECK (v36 BETWEEN -1 AND 7),
    v37 smallint CHECK (v37 BETWEEN -1 AND 7),
    v38 smallint CHECK (v38 BETWEEN -1 AND 7),
    v39 smallint CHECK (v39 BETWEEN -1 AND 7),
    v40 smallint CHECK (v40 BETWEEN -1 AND 7),
    v41 smallint CHECK (v41 BETWEEN -1 AND 7),
    v42 smallint CHECK (v42 BETWEEN -1 AND 7),
    v43 smallint CHECK (v43 BETWEEN -1 AND 7),
    v44 smallint CHECK (v44 BETWEEN -1 AND 7),
    v45 smallint CHECK (v45 BETWEEN -1 AND 7),
    v46 smallint CHECK (v46 BETWEEN -1 AND 7),
    v47 smallint CHECK (v47 BETWEEN -1 AND 7),
    v48 smallint CHECK (v48 BETWEEN -1 AND 7),
    v49 smallint CHECK (v49 BETWEEN -1 AND 7),
    v50 smallint CHECK (v50 BETWEEN -1 AND 7),
    v51 smallint CHECK (v51 BETWEEN -1 AND 7),
    v52 smallint CHECK (v52 BETWEEN -1 AND 7),
    v53 smallint CHECK (v53 BETWEEN -1 AND 7),
    v54 smallint CHECK (v54 BETWEEN -1 AND 7),
    v55 smallint CHECK (v55 BETWEEN -1 AND 7),
    v56 smallint CHECK (v56 BETWEEN -1 AND 7),
    v57 smallint CHECK (v57 BETWEEN -1 AND 7),
    p1 smallint CHECK (p1 BETWEEN 1 AND 6),
    p2 smallint CHECK (p2 BETWEEN 1 AND 6),
    p3 smallint CHECK (p3 BETWEEN 1 AND 6),
    p4 smallint CHECK (p4 BETWEEN 1 AND 6),
    p5 smallint CHECK (p5 BETWEEN 1 AND 6),
    p6 smallint CHECK (p6 BETWEEN 1 AND 6),
    p7 smallint CHECK (p7 BETWEEN 1 AND 6),
    p8 smallint CHECK (p8 BETWEEN 1 AND 6),
    p9 smallint CHECK (p9 BETWEEN 1 AND 6),
    p10 smallint CHECK (p10 BETWEEN 1 AND 6),
    p11 smallint CHECK (p11 BETWEEN 1 AND 6),
    p12 smallint CHECK (p12 BETWEEN 1 AND 6),
    p13 smallint CHECK (p13 BETWEEN 1 AND 6),
    p14 smallint CHECK (p14 BETWEEN 1 AND 6),
    p15 smallint CHECK (p15 BETWEEN 1 AND 6),
    p16 smallint CHECK (p16 BETWEEN 1 AND 6),
    p17 smallint CHECK (p17 BETWEEN 1 AND 6),
    p18 smallint CHECK (p18 BETWEEN 1 AND 6),
    p19 smallint CHECK (p19 BETWEEN 1 AND 6),
    p20 smallint CHECK (p20 BETWEEN 1 AND 6),
    p21 smallint CHECK (p21 BETWEEN 1 AND 6),
    p22 smallint CHECK (p22 BETWEEN 1 AND 6),
    p23 smallint CHECK (p23 BETWEEN 1 AND 6),
    p24 smallint CHECK (p24 BETWEEN 1 AND 6),
    p25 smallint CHECK (p25 BETWEEN 1 AND 6),
    p26 smallint CHECK (p26 BETWEEN 1 AND 6),
    p27 smallint CHECK (p27 BETWEEN 1 AND 6),
    p28 smallint CHECK (p28 BETWEEN 1 AND 6),
    p29 smallint CHECK (p29 BETWEEN 1 AND 6),
    p30 smallint CHECK (p30 BETWEEN 1 AND 6),
    p31 smallint CHECK (p31 BETWEEN 1 AND 6),
    p32 smallint CHECK (p32 BETWEEN 1 AND 6),
    p33 smallint CHECK (p33 BETWEEN 1 AND 6),
    p34 smallint CHECK (p34 BETWEEN 1 AND 6),
    p35 smallint CHECK (p35 BETWEEN 1 AND 6),
    p36 smallint CHECK (p36 BETWEEN 1 AND 6),
    p37 smallint CHECK (p37 BETWEEN 1 AND 6),
    p38 smallint CHECK (p38 BETWEEN 1 AND 6),
    p39 smallint CHECK (p39 BETWEEN 1 AND 6),
    p40 smallint CHECK (p40 BETWEEN 1 AND 6),
    t1 integer CHECK (t1 >= 0),
    t2 integer CHECK (t2 >= 0),
    t3 integer CHECK (t3 >= 0),
    t4 integer CHECK (t4 >= 0),
    t5 integer CHECK (t5 >= 0),
    t6 integer CHECK (t6 >= 0),
    t7 integer CHECK (t7 >= 0),
    t8 integer CHECK (t8 >= 0),
    t9 integer CHECK (t9 >= 0),
    t10 integer CHECK (t10 >= 0),
    t11 integer CHECK (t11 >= 0),
    t12 integer CHECK (t12 >= 0),
    t13 integer CHECK (t13 >= 0),
    t14 integer CHECK (t14 >= 0),
    t15 integer CHECK (t15 >= 0),
    t16 integer CHECK (t16 >= 0),
    t17 integer CHECK (t17 >= 0),
    t18 integer CHECK (t18 >= 0),
    t19 integer CHECK (t19 >= 0),
    t20 integer CHECK (t20 >= 0),
    t21 integer CHECK (t21 >= 0),
    t22 integer CHECK (t22 >= 0),
    t23 integer CHECK (t23 >= 0),
    t24 integer CHECK (t24 >= 0),
    t25 integer CHECK (t25 >= 0),
    t26 integer CHECK (t26 >= 0),
    t27 integer CHECK (t27 >= 0),
    t28 integer CHECK (t28 >= 0),
    t29 integer CHECK (t29 >= 0),
    t30 integer CHECK (t30 >= 0),
    t31 integer CHECK (t31 >= 0),
    t32 integer CHECK (t32 >= 0),
    t33 integer CHECK (t33 >= 0),
    t34 integer CHECK (t34 >= 0),
    t35 integer CHECK (t35 >= 0),
    t36 integer CHECK (t36 >= 0),
    t37 integer CHECK (t37 >= 0),
    t38 integer CHECK (t38 >= 0),
    t39 integer CHECK (t39 >= 0),
    t40 integer CHECK (t40 >= 0),
    t41 integer CHECK (t41 >= 0),
    t42 integer CHECK (t42 >= 0),
    t43 integer CHECK (t43 >= 0),
    t44 integer CHECK (t44 >= 0),
    t45 integer CHECK (t45 >= 0),
    t46 integer CHECK (t46 >= 0),
    t47 integer CHECK (t47 >= 0),
    t48 integer CHECK (t48 >= 0),
    t49 integer CHECK (t49 >= 0),
    t50 integer CHECK (t50 >= 0),
    t51 integer CHECK (t51 >= 0),
    t52 integer CHECK (t52 >= 0),
    t53 integer CHECK (t53 >= 0),
    t54 integer CHECK (t54 >= 0),
    t55 integer CHECK (t55 >= 0),
    t56 integer CHECK (t56 >= 0),
    t57 integer CHECK (t57 >= 0),
    t58 integer CHECK (t58 >= 0),
    t59 integer CHECK (t59 >= 0),
    t60 integer CHECK (t60 >= 0),
    t61 integer CHECK (t61 >= 0),
    t62 integer CHECK (t62 >= 0),
    t63 integer CHECK (t63 >= 0),
    t64 integer CHECK (t64 >= 0),
    t65 integer CHECK (t65 >= 0),
    t66 integer CHECK (t66 >= 0),
    t67 integer CHECK (t67 >= 0),
    t68 integer CHECK (t68 >= 0),
    t69 integer CHECK (t69 >= 0),
    t70 integer CHECK (t70 >= 0),
    t71 integer CHECK (t71 >= 0),
    t72 integer CHECK (t72 >= 0),
    t73 integer CHECK (t73 >= 0),
    t74 integer CHECK (t74 >= 0),
    t75 integer CHECK (t75 >= 0),
    t76 integer CHECK (t76 >= 0),
    t77 integer CHECK (t77 >= 0),
    t78 integer CHECK (t78 >= 0),
    t79 integer CHECK (t79 >= 0),
    t80 integer CHECK (t80 >= 0),
    t81 integer CHECK (t81 >= 0),
    t82 integer CHECK (t82 >= 0),
    t83 integer CHECK (t83 >= 0),
    t84 integer CHECK (t84 >= 0),
    t85 integer CHECK (t85 >= 0),
    t86 integer CHECK (t86 >= 0),
    t87 integer CHECK (t87 >= 0),
    t88 integer CHECK (t88 >= 0),
    t89 integer CHECK (t89 >= 0),
    t90 integer CHECK (t90 >= 0),
    t91 integer CHECK (t91 >= 0),
    t92 integer CHECK (t92 >= 0),
    t93 integer CHECK (t93 >= 0),
    t94 integer CHECK (t94 >= 0),
    t95 integer CHECK (t95 >= 0),
    t96 integer CHECK (t96 >= 0),
    t97 integer CHECK (t97 >= 0),
    -- When the server took the row, and in what order: a station's rows arrive one after another.
    received_at timestamptz NOT NULL DEFAULT now(),
    received_seq bigint GENERATED ALWAYS AS IDENTITY UNIQUE,
    CHECK ((ended_at IS NULL) = (end_offset IS NULL))
);
CREATE INDEX IF NOT EXISTS tests_station_order ON qorv.tests (station, received_seq);
CREATE INDEX IF NOT EXISTS tests_code ON qorv.tests (code);

-- Tests deleted by an administrator (no name, no answers): a copy that a station sends again
-- (its own file restored from a backup, say) is not taken.
CREATE TABLE IF NOT EXISTS qorv.deletions (
    test_id uuid PRIMARY KEY,
    deleted_at timestamptz NOT NULL DEFAULT now(),
    deleted_by text NOT NULL DEFAULT current_user
);

-- Both run with the rights of the schema's owner: a station may not read qorv.deletions, and
-- an administrator's DELETE is recorded whoever they are.
CREATE OR REPLACE FUNCTION qorv.refuse_deleted() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
BEGIN
    IF EXISTS (SELECT FROM qorv.deletions d WHERE d.test_id = NEW.test_id) THEN
        RETURN NULL;
    END IF;
    RETURN NEW;
END
$f$;
CREATE OR REPLACE FUNCTION qorv.record_deletion() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
BEGIN
    INSERT INTO qorv.deletions (test_id, deleted_by) VALUES (OLD.test_id, session_user)
        ON CONFLICT DO NOTHING;
    RETURN OLD;
END
$f$;
REVOKE ALL ON FUNCTION qorv.refuse_deleted() FROM PUBLIC;
REVOKE ALL ON FUNCTION qorv.record_deletion() FROM PUBLIC;
CREATE OR REPLACE TRIGGER tests_refuse_deleted BEFORE INSERT ON qorv.tests
    FOR EACH ROW EXECUTE FUNCTION qorv.refuse_deleted();
CREATE OR REPLACE TRIGGER tests_record_deletion AFTER DELETE ON qorv.tests
    FOR EACH ROW EXECUTE FUNCTION qorv.record_deletion();

INSERT INTO qorv.format (step, what) VALUES (1, 'the 202-column row, deletions')
    ON CONFLICT DO NOTHING;

-- ---------------------------------------------------------------- rights, whatever the steps
-- A station may insert every column but the two the server fills, and nothing else. Its
-- INSERT says ON CONFLICT DO NOTHING with no column named: naming test_id would need SELECT.
REVOKE ALL ON qorv.tests, qorv.deletions FROM PUBLIC, qorv_station, qorv_reader, qorv_admin;
DO $grants$
DECLARE
    cols text;
BEGIN
    SELECT string_agg(quote_ident(attname), ', ' ORDER BY attnum) INTO cols
      FROM pg_attribute
     WHERE attrelid = 'qorv.tests'::regclass AND attnum > 0 AND NOT attisdropped
       AND attname NOT IN ('received_at', 'received_seq');
    EXECUTE format('GRANT INSERT (%s) ON qorv.tests TO qorv_station', cols);
END
$grants$;
GRANT SELECT ON qorv.tests, qorv.deletions TO qorv_reader;
GRANT SELECT, DELETE ON qorv.tests TO qorv_admin;
GRANT SELECT ON qorv.deletions TO qorv_admin;

COMMIT;
