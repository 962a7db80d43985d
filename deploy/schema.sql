-- The account database of the chat server: the accounts table and the four functions
-- the server calls, with bound parameters, when [general] usefile = 0:
--   SELECT "Certify"(name, password, address)                 logon check
--   SELECT "register"(name, password, email, kind, realname,  new account
--                     sex, birthdate, cardtype, cardnumber)
--   SELECT "CheckUser"(name)                                  does the account exist
--   SELECT "ModifyPW"(name, oldpassword, newpassword)         password change
-- and for resetting a forgotten password through the hint given at registration:
--   SELECT * FROM "HintOf"(name)                              the hint of an account
--   SELECT "ResetPW"(name, answerhash, newpassword)           new password after a reset
-- Each returns a count (HintOf: in its first column); the server takes a count of at
-- least 1 as success.
--
-- Load it into the database the server's login connects to (PostgreSQL's default is
-- the database named like the login), as that login or as its owner:
--   psql -h HOST -U LOGIN -d LOGIN -v ON_ERROR_STOP=1 -f deploy/schema.sql
-- Loading it again keeps the accounts (a table of an older load gains the new columns)
-- and replaces the functions. Passwords are kept only as salted bcrypt hashes
-- (pgcrypto); the hint's answer only as the salted yescrypt hash the server makes.

CREATE EXTENSION IF NOT EXISTS pgcrypto;

CREATE TABLE IF NOT EXISTS accounts (
  name          text PRIMARY KEY CHECK (name <> ''),
  password_hash text NOT NULL,
  email         text NOT NULL DEFAULT '',
  kind          text NOT NULL DEFAULT '',
  real_name     text NOT NULL DEFAULT '',
  sex           text NOT NULL DEFAULT '',
  birth_date    text NOT NULL DEFAULT '',
  card_type     text NOT NULL DEFAULT '',
  card_number   text NOT NULL DEFAULT '',
  created       timestamptz NOT NULL DEFAULT now(),
  last_logon    timestamptz,
  last_address  text
);

-- The reset hint: question, the answer's hash and the birth date as YYYY-MM-DD (the
-- e-mail is the column above). An account without a question cannot be reset.
ALTER TABLE accounts ADD COLUMN IF NOT EXISTS hint_question    text NOT NULL DEFAULT '';
ALTER TABLE accounts ADD COLUMN IF NOT EXISTS hint_answer_hash text NOT NULL DEFAULT '';
ALTER TABLE accounts ADD COLUMN IF NOT EXISTS hint_birth_date  text NOT NULL DEFAULT '';

-- 1 when name and password are right (and records the logon), else 0.
CREATE OR REPLACE FUNCTION "Certify"(p_name text, p_password text, p_address text)
RETURNS integer
LANGUAGE plpgsql
SET search_path FROM CURRENT
AS $$
DECLARE
  n integer;
BEGIN
  IF coalesce(p_password, '') = '' THEN
    RETURN 0;
  END IF;
  UPDATE accounts
     SET last_logon = now(), last_address = p_address
   WHERE name = p_name
     AND password_hash = crypt(p_password, password_hash);
  GET DIAGNOSTICS n = ROW_COUNT;
  RETURN n;
END
$$;

-- 1 when the account was created; 0 when the name is taken or name or password is empty.
-- The hint values are optional, so the nine-value call of older servers still works;
-- the nine-value function of an older load is replaced.
DROP FUNCTION IF EXISTS "register"(text, text, text, text, text, text, text, text, text);
CREATE OR REPLACE FUNCTION "register"(p_name text, p_password text, p_email text,
                                      p_kind text, p_real_name text, p_sex text,
                                      p_birth_date text, p_card_type text,
                                      p_card_number text,
                                      p_hint_question text DEFAULT '',
                                      p_hint_answer_hash text DEFAULT '',
                                      p_hint_birth_date text DEFAULT '')
RETURNS integer
LANGUAGE plpgsql
SET search_path FROM CURRENT
AS $$
DECLARE
  n integer;
BEGIN
  IF coalesce(p_name, '') = '' OR coalesce(p_password, '') = '' THEN
    RETURN 0;
  END IF;
  INSERT INTO accounts (name, password_hash, email, kind, real_name, sex, birth_date,
                        card_type, card_number, hint_question, hint_answer_hash,
                        hint_birth_date)
  VALUES (p_name, crypt(p_password, gen_salt('bf')), coalesce(p_email, ''),
          coalesce(p_kind, ''), coalesce(p_real_name, ''), coalesce(p_sex, ''),
          coalesce(p_birth_date, ''), coalesce(p_card_type, ''), coalesce(p_card_number, ''),
          coalesce(p_hint_question, ''), coalesce(p_hint_answer_hash, ''),
          coalesce(p_hint_birth_date, ''))
  ON CONFLICT (name) DO NOTHING;
  GET DIAGNOSTICS n = ROW_COUNT;
  RETURN n;
END
$$;

-- 1 when an account of that name exists, else 0.
CREATE OR REPLACE FUNCTION "CheckUser"(p_name text)
RETURNS integer
LANGUAGE sql
STABLE
SET search_path FROM CURRENT
AS $$
  SELECT count(*)::integer FROM accounts WHERE name = p_name;
$$;

-- 1 when the old password was right and the new one (not empty) is stored, else 0.
CREATE OR REPLACE FUNCTION "ModifyPW"(p_name text, p_old_password text, p_new_password text)
RETURNS integer
LANGUAGE plpgsql
SET search_path FROM CURRENT
AS $$
DECLARE
  n integer;
BEGIN
  IF coalesce(p_old_password, '') = '' OR coalesce(p_new_password, '') = '' THEN
    RETURN 0;
  END IF;
  UPDATE accounts
     SET password_hash = crypt(p_new_password, gen_salt('bf'))
   WHERE name = p_name
     AND password_hash = crypt(p_old_password, password_hash);
  GET DIAGNOSTICS n = ROW_COUNT;
  RETURN n;
END
$$;

-- The reset hint of an account: one row with found = 1, or no row when there is none.
CREATE OR REPLACE FUNCTION "HintOf"(p_name text)
RETURNS TABLE (found integer, question text, answer_hash text, email text, birth_date text)
LANGUAGE sql
STABLE
SET search_path FROM CURRENT
AS $$
  SELECT 1, a.hint_question, a.hint_answer_hash, a.email, a.hint_birth_date
    FROM accounts a
   WHERE a.name = p_name;
$$;

-- 1 when the new password (not empty) is stored for an account whose hint's answer hash
-- is still the one the server checked, else 0.
CREATE OR REPLACE FUNCTION "ResetPW"(p_name text, p_answer_hash text, p_new_password text)
RETURNS integer
LANGUAGE plpgsql
SET search_path FROM CURRENT
AS $$
DECLARE
  n integer;
BEGIN
  IF coalesce(p_new_password, '') = '' OR coalesce(p_answer_hash, '') = '' THEN
    RETURN 0;
  END IF;
  UPDATE accounts
     SET password_hash = crypt(p_new_password, gen_salt('bf'))
   WHERE name = p_name
     AND hint_question <> ''
     AND hint_answer_hash = p_answer_hash;
  GET DIAGNOSTICS n = ROW_COUNT;
  RETURN n;
END
$$;
