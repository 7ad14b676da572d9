/* a /* nested */ comment */ select 'it''s', E'a\'b', "quoted ""name""" -- line
from t;